# KORVELT.COM: the same tool/ and host/ sources with platform/dos, built
# by the host's g++ in -m16 mode and linked into a flat .COM image.  The
# functions here also build the DOSBox tests' helpers (tests/dosbox).

get_filename_component(KORVELT_TOP ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
set(DOS_DIR ${CMAKE_BINARY_DIR}/dos)
set(DOS_CXX ${CMAKE_CXX_COMPILER})
set(DOS_FLAGS_FILE ${KORVELT_TOP}/platform/dos/cxxflags.txt)
file(STRINGS ${DOS_FLAGS_FILE} DOS_FLAGS REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DOS_FLAGS_FILE})
if(KORVELT_WERROR)
  list(APPEND DOS_FLAGS -Werror)
endif()
list(APPEND DOS_FLAGS -I${KORVELT_TOP})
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
     ${KORVELT_TOP}/platform/pc.h ${KORVELT_TOP}/platform/dos/*.h)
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
      DEPENDS ${src} ${DOS_HEADERS} ${DOS_FLAGS_FILE}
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
add_custom_target(korvelt_com ALL DEPENDS ${DOS_DIR}/KORVELT.COM)
