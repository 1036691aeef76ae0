// The bench's choice of the processor's copy method.
#include "platform/emu/bench.h"
#include "platform/emu/copy_without.h"

namespace emu {

bool has_copy_method(copy_method method) { return detail::processor_has_method(method); }

copy_method fastest_copy_method() { return detail::fastest_method(); }

bool use_copy_method(copy_method method) { return detail::use_method(method); }

}  // namespace emu
