# The normalization's fuzz target, built with clang's libFuzzer when clang
# and its fuzzer runtime are there, and run for a bounded time as a test.
find_program(KORVELT_CLANGXX NAMES clang++ clang++-14)
if(KORVELT_CLANGXX)
  set(fuzz_probe ${CMAKE_BINARY_DIR}/fuzz_probe.cpp)
  file(WRITE ${fuzz_probe}
       "#include <stddef.h>\n#include <stdint.h>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
  execute_process(COMMAND ${KORVELT_CLANGXX} -fsanitize=fuzzer ${fuzz_probe} -o ${CMAKE_BINARY_DIR}/fuzz_probe
                  RESULT_VARIABLE fuzz_probe_result OUTPUT_QUIET ERROR_QUIET)
  if(fuzz_probe_result EQUAL 0)
    set(normalize_fuzz ${CMAKE_BINARY_DIR}/normalize_fuzz)
    add_custom_command(
      OUTPUT ${normalize_fuzz}
      COMMAND ${KORVELT_CLANGXX} -std=c++17 -g -O1 -fno-exceptions
              -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
              ${KORVELT_WARNINGS} -I${CMAKE_SOURCE_DIR}
              ${CMAKE_SOURCE_DIR}/tests/fuzz/normalize_fuzz.cpp ${CMAKE_SOURCE_DIR}/host/names.cpp
              -o ${normalize_fuzz}
      DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/normalize_fuzz.cpp ${CMAKE_SOURCE_DIR}/host/names.cpp
              ${CMAKE_SOURCE_DIR}/host/names.h ${CMAKE_SOURCE_DIR}/host/texts.h
              ${CMAKE_SOURCE_DIR}/host/bytes.h ${CMAKE_SOURCE_DIR}/host/trap.h
              ${CMAKE_SOURCE_DIR}/host/failures.h ${CMAKE_SOURCE_DIR}/platform/pc.h
      COMMENT "Building the normalization fuzz target")
    add_custom_target(normalize_fuzz_target ALL DEPENDS ${normalize_fuzz})
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/normalize_corpus)
    add_test(NAME normalize_fuzz
             COMMAND ${normalize_fuzz} -max_total_time=20 -seed=1 -max_len=300
                     -dict=${CMAKE_SOURCE_DIR}/tests/fuzz/names.dict
                     ${CMAKE_BINARY_DIR}/normalize_corpus)
  endif()
endif()
