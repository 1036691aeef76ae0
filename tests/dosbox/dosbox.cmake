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

# PLACES.COM: the host services without the tool, called from a program
# of the tests' own.
set(DOS_HOST_OBJECTS ${DOS_PORTABLE_OBJECTS})
list(FILTER DOS_HOST_OBJECTS EXCLUDE REGEX "tool_[a-z_]+\\.cpp\\.o$")
korvelt_dos_objects(places_objects ${KORVELT_TOP}/tests/dosbox/host_helpers/places.cpp)
korvelt_dos_program(PLACES.COM ${places_objects} ${DOS_HOST_OBJECTS} ${DOS_PLATFORM_OBJECTS})
list(APPEND DOS_HELPER_PROGRAMS ${DOS_DIR}/PLACES.COM)

# KORVELT.COM whose processor check takes the road of an 8086 or 286,
# which DOSBox cannot be.
set(DOS_START ${KORVELT_TOP}/platform/dos/start.S)
set(DOS_OLD_START ${DOS_DIR}/obj/old_processor_start.o)
add_custom_command(OUTPUT ${DOS_OLD_START}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${DOS_DIR}/obj
  COMMAND ${DOS_CXX} ${DOS_FLAGS} -DKORVELT_FORCE_OLD_PROCESSOR -c ${DOS_START} -o ${DOS_OLD_START}
  DEPENDS ${DOS_START} ${DOS_FLAGS_FILE}
  COMMENT "DOS: start.S with the older-processor road forced"
  VERBATIM)
set(DOS_OLD_PLATFORM_OBJECTS ${DOS_PLATFORM_OBJECTS})
list(FILTER DOS_OLD_PLATFORM_OBJECTS EXCLUDE REGEX "platform_dos_start\\.S\\.o$")
korvelt_dos_program(OLDCPU.COM ${DOS_PORTABLE_OBJECTS} ${DOS_OLD_PLATFORM_OBJECTS} ${DOS_OLD_START})
list(APPEND DOS_HELPER_PROGRAMS ${DOS_DIR}/OLDCPU.COM)

add_custom_target(dosbox_helpers ALL DEPENDS ${DOS_HELPER_PROGRAMS})

file(GLOB DOSBOX_TESTS CONFIGURE_DEPENDS ${KORVELT_TOP}/tests/dosbox/*.cpp)
if(DOSBOX_TESTS AND KORVELT_TESTS)
  add_executable(dosbox_tests ${DOSBOX_TESTS})
  target_link_libraries(dosbox_tests korvelt_bench GTest::gtest_main)
  target_include_directories(dosbox_tests PRIVATE ${KORVELT_TOP})
  # The Linux program too, for the tests that compare the two.
  target_compile_definitions(dosbox_tests PRIVATE KORVELT_DOS_DIR="${DOS_DIR}"
                                                  KORVELT_BINARY="$<TARGET_FILE:korvelt>")
  add_dependencies(dosbox_tests korvelt_com dosbox_helpers korvelt)
  gtest_discover_tests(dosbox_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()
