# Shared build settings and the helpers that every folder uses.

set(ZDB_WARNINGS -Wall -Wextra)
# g++ 12 at -O2 and above reports -Wrestrict inside libstdc++'s own string insert when a literal is
# prepended to a temporary string (a known false positive of that release, fixed in g++ 13).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND ZDB_WARNINGS -Wno-restrict)
endif()

if(ZDB_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ZDB_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ZDB_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# zdb_library(<target> DEPS <libs...>)
# One library per folder: every .cpp directly in the folder is part of it; a sub-folder is its own library.
function(zdb_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    # A folder that holds no code yet defines no library.
    return()
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${ZDB_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

set(ZDB_TEST_GROUPS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/TestGroups.cmake")

# zdb_test_program(<name> DEPS <libs...> [TIMEOUT <seconds>])
# One test program per folder of tests/, registered with CTest in groups of up to 16 consecutive
# tests of one suite (see TestGroups.cmake). Each group may take TIMEOUT seconds (600 unless given).
function(zdb_test_program name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_compile_options(${name} PRIVATE ${ZDB_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # CTest starts the program once for every test. Linked at a fixed address it starts without the
  # loader relocating every address it holds: a quarter of a sanitizer build's start, thousands of
  # times over.
  target_link_options(${name} PRIVATE -no-pie)
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_groups.cmake")
  add_custom_command(OUTPUT "${ctest_file}"
    COMMAND ${CMAKE_COMMAND} -D "TEST_EXECUTABLE=$<TARGET_FILE:${name}>" -D "TEST_PREFIX=${name}"
            -D "TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}" -D "TEST_TIMEOUT=${ARG_TIMEOUT}"
            -D GROUP_SIZE=16 -D "CTEST_FILE=${ctest_file}" -P "${ZDB_TEST_GROUPS_SCRIPT}"
    DEPENDS ${name} "${ZDB_TEST_GROUPS_SCRIPT}"
    VERBATIM)
  add_custom_target(${name}_groups ALL DEPENDS "${ctest_file}")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  file(WRITE "${include_file}"
    "if(EXISTS \"${ctest_file}\")\n"
    "  include(\"${ctest_file}\")\n"
    "else()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# The layers, lowest first. The source tree and tests/ both hold one folder per layer;
# a folder is only added once it holds code.
set(ZDB_LAYERS
    platform
    engine/foundation engine/sql engine/catalog engine/files engine/client
    engine/storage engine/exec engine/local engine/components
    report
    installer)

function(zdb_add_layers base)
  foreach(dir ${ZDB_LAYERS})
    if(dir STREQUAL "installer" AND NOT ZDB_BUILD_INSTALLER)
      continue()
    endif()
    if(EXISTS ${base}/${dir}/CMakeLists.txt)
      add_subdirectory(${base}/${dir} ${CMAKE_CURRENT_BINARY_DIR}/${dir})
    endif()
  endforeach()
endfunction()
