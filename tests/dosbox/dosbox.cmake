# The DOSBox tests: KORVELT.COM and the tests' own helper programs run in
# DOSBox.  The DOS build (platform/dos/dos.cmake) comes first.

# The DOSBox tests' own helpers: one .cpp each, on platform/dos alone.
file(GLOB DOS_HELPERS CONFIGURE_DEPENDS ${KORVELT_TOP}/tests/dosbox/helpers/*.cpp)
file(GLOB DOS_HELPER_HEADERS CONFIGURE_DEPENDS ${KORVELT_TOP}/tests/dosbox/helpers/*.h)
list(APPEND DOS_HEADERS ${DOS_HELPER_HEADERS})
set(DOS_HELPER_PROGRAMS)
foreach(src ${DOS_HELPERS})
  get_filename_component(base ${src} NAME_WE)
  string(TOUPPER ${base} upper)
  korvelt_dos_objects(helper_objects ${src})
  korvelt_dos_program(${upper}.COM ${helper_objects} ${DOS_PLATFORM_OBJECTS})
  list(APPEND DOS_HELPER_PROGRAMS ${DOS_DIR}/${upper}.COM)
endforeach()

add_custom_target(dosbox_helpers ALL DEPENDS ${DOS_HELPER_PROGRAMS})

file(GLOB DOSBOX_TESTS CONFIGURE_DEPENDS ${KORVELT_TOP}/tests/dosbox/*.cpp)
if(DOSBOX_TESTS)
  add_executable(dosbox_tests ${DOSBOX_TESTS})
  target_link_libraries(dosbox_tests GTest::gtest_main)
  target_include_directories(dosbox_tests PRIVATE ${KORVELT_TOP})
  target_compile_definitions(dosbox_tests PRIVATE KORVELT_DOS_DIR="${DOS_DIR}")
  add_dependencies(dosbox_tests korvelt_com dosbox_helpers)
  gtest_discover_tests(dosbox_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()
