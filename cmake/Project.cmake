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

# zdb_test_program(<name> DEPS <libs...> [TIMEOUT <seconds>])
# One test program per folder of tests/, registered test by test with CTest. Each test may take
# TIMEOUT seconds (300 unless given).
function(zdb_test_program name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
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
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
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
