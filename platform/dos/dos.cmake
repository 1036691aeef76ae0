# KORVELT.COM: the same tool/ and host/ sources with platform/dos, built
# by the host's g++ in -m16 mode and linked into a flat .COM image.  Also
# the DOSBox test helpers and the DOSBox tests.

get_filename_component(KORVELT_TOP ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
set(DOS_DIR ${CMAKE_BINARY_DIR}/dos)
set(DOS_CXX ${CMAKE_CXX_COMPILER})
set(DOS_FLAGS -m16 -march=i386 -Os -std=c++17 -ffreestanding -fno-exceptions -fno-rtti
    -nostdlib -fno-pic -fno-pie -fno-asynchronous-unwind-tables -fno-unwind-tables
    -fno-stack-protector -fno-threadsafe-statics -fno-builtin -mregparm=0
    -ffunction-sections -fdata-sections -Wall -Wextra -I${KORVELT_TOP})
set(DOS_LDSCRIPT ${KORVELT_TOP}/platform/dos/korvelt.ld)
set(DOS_LD ld)
if(CMAKE_LINKER)
  set(DOS_LD ${CMAKE_LINKER})
endif()
set(DOS_OBJCOPY objcopy)
if(CMAKE_OBJCOPY)
  set(DOS_OBJCOPY ${CMAKE_OBJCOPY})
endif()
# A flat image has one RWX segment by nature; newer ld warns about it.
set(DOS_LDFLAGS -m elf_i386 -T ${DOS_LDSCRIPT} --gc-sections -z noexecstack)
execute_process(COMMAND ${DOS_LD} --help OUTPUT_VARIABLE dos_ld_help ERROR_QUIET)
if(dos_ld_help MATCHES "no-warn-rwx-segments")
  list(APPEND DOS_LDFLAGS --no-warn-rwx-segments)
endif()

file(GLOB DOS_HEADERS CONFIGURE_DEPENDS ${KORVELT_TOP}/host/*.h ${KORVELT_TOP}/tool/*.h
     ${KORVELT_TOP}/platform/pc.h ${KORVELT_TOP}/platform/dos/*.h
     ${KORVELT_TOP}/tests/dosbox/helpers/*.h)
file(GLOB DOS_PLATFORM CONFIGURE_DEPENDS ${KORVELT_TOP}/platform/dos/*.cpp
     ${KORVELT_TOP}/platform/dos/*.S)
file(GLOB DOS_PORTABLE CONFIGURE_DEPENDS ${KORVELT_TOP}/host/*.cpp ${KORVELT_TOP}/tool/*.cpp)

# Compiles each source to an object under dos/obj; the list goes to OUT.
function(korvelt_dos_objects OUT)
  set(objects)
  foreach(src ${ARGN})
    file(RELATIVE_PATH rel ${KORVELT_TOP} ${src})
    string(REPLACE "/" "_" name ${rel})
    set(obj ${DOS_DIR}/obj/${name}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${DOS_DIR}/obj
      COMMAND ${DOS_CXX} ${DOS_FLAGS} -c ${src} -o ${obj}
      DEPENDS ${src} ${DOS_HEADERS}
      COMMENT "DOS: ${rel}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(${OUT} ${objects} PARENT_SCOPE)
endfunction()

# Links objects into DOS_DIR/NAME with the .COM layout.
function(korvelt_dos_program NAME)
  set(elf ${DOS_DIR}/${NAME}.elf)
  add_custom_command(OUTPUT ${DOS_DIR}/${NAME}
    COMMAND ${DOS_LD} ${DOS_LDFLAGS} -Map=${elf}.map -o ${elf} ${ARGN}
    COMMAND ${DOS_OBJCOPY} -O binary ${elf} ${DOS_DIR}/${NAME}
    DEPENDS ${ARGN} ${DOS_LDSCRIPT}
    COMMENT "DOS: linking ${NAME}"
    VERBATIM)
endfunction()

korvelt_dos_objects(DOS_PLATFORM_OBJECTS ${DOS_PLATFORM})
korvelt_dos_objects(DOS_PORTABLE_OBJECTS ${DOS_PORTABLE})
korvelt_dos_program(KORVELT.COM ${DOS_PORTABLE_OBJECTS} ${DOS_PLATFORM_OBJECTS})

# The DOSBox tests' own helpers: one .cpp each, on platform/dos alone.
file(GLOB DOS_HELPERS CONFIGURE_DEPENDS ${KORVELT_TOP}/tests/dosbox/helpers/*.cpp)
set(DOS_HELPER_PROGRAMS)
foreach(src ${DOS_HELPERS})
  get_filename_component(base ${src} NAME_WE)
  string(TOUPPER ${base} upper)
  korvelt_dos_objects(helper_objects ${src})
  korvelt_dos_program(${upper}.COM ${helper_objects} ${DOS_PLATFORM_OBJECTS})
  list(APPEND DOS_HELPER_PROGRAMS ${DOS_DIR}/${upper}.COM)
endforeach()

add_custom_target(korvelt_com ALL DEPENDS ${DOS_DIR}/KORVELT.COM ${DOS_HELPER_PROGRAMS})

file(GLOB DOSBOX_TESTS CONFIGURE_DEPENDS ${KORVELT_TOP}/tests/dosbox/*.cpp)
if(DOSBOX_TESTS)
  add_executable(dosbox_tests ${DOSBOX_TESTS})
  target_link_libraries(dosbox_tests GTest::gtest_main)
  target_include_directories(dosbox_tests PRIVATE ${KORVELT_TOP})
  target_compile_definitions(dosbox_tests PRIVATE KORVELT_DOS_DIR="${DOS_DIR}")
  add_dependencies(dosbox_tests korvelt_com)
  gtest_discover_tests(dosbox_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()
