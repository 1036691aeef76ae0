# The table of cases run on FreeDOS in QEMU, on DOSBox and on the emulated
# PC.  One test program, one ctest test: each machine boots once for the
# whole table.  It takes the FreeDOS diskette from KORVELT_FREEDOS_IMAGE
# and skips without it.
if(KORVELT_TESTS)
  add_executable(dos_table_tests ${KORVELT_TOP}/tests/freedos/dos_table_test.cpp)
  target_link_libraries(dos_table_tests korvelt_bench GTest::gtest_main)
  target_include_directories(dos_table_tests PRIVATE ${KORVELT_TOP})
  target_compile_definitions(dos_table_tests PRIVATE KORVELT_DOS_DIR="${DOS_DIR}")
  add_dependencies(dos_table_tests korvelt_com dosbox_helpers)
  add_test(NAME dos_table COMMAND dos_table_tests)
  set_tests_properties(dos_table PROPERTIES TIMEOUT 240
                       SKIP_REGULAR_EXPRESSION "FreeDOS tests skipped:")
endif()
