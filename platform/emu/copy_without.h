// The methods by which pc_copy_without drops a byte value from a block on
// this processor, picked at the first call; the test bench may force one.
#ifndef KORVELT_PLATFORM_EMU_COPY_WITHOUT_H
#define KORVELT_PLATFORM_EMU_COPY_WITHOUT_H

namespace emu {

// Fastest last: a byte at a time; 16 bytes at a time by byte shuffles
// (SSSE3); 64 bytes at a time by a compress instruction (AVX-512 VBMI2).
enum class copy_method { plain, shuffle, compress };

}  // namespace emu

namespace emu::detail {

// Whether this processor, under this kernel, has the method.
bool processor_has_method(copy_method method);
// The fastest method the processor has.
copy_method fastest_method();
// Every later call uses this method; false, and nothing changed, when the
// processor lacks it.
bool use_method(copy_method method);

}  // namespace emu::detail

#endif
