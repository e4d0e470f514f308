# Tests (and benchmarks) of the folders that need nothing but the platform layer, for the
# build that has only those (ZARN_BASE_ONLY: a Windows cross build without the outside
# libraries). GoogleTest is built from its sources for the target; each test folder is one
# program and one test, run as a whole (under Wine each start of a program costs far more
# than a test case).

set(ZARN_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources built for the target")
if(NOT EXISTS ${ZARN_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources at ${ZARN_GTEST_SOURCE_DIR} (Debian: the googletest package)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${ZARN_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(target gtest gtest_main)
  target_compile_options(${target} PRIVATE -w)
endforeach()

set(zarn_base_support
  ${PROJECT_SOURCE_DIR}/tests/support/files.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/deep_folder.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/manual_clock.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/test_env.cpp)
set(zarn_base_support_links zarn_host_runtime)
if(TARGET zarn_audio_engine_output)
  list(APPEND zarn_base_support ${PROJECT_SOURCE_DIR}/tests/support/adpcm_writer.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/render_port_doubles.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/output_doubles.cpp)
  list(APPEND zarn_base_support_links zarn_audio_engine_output)
endif()
add_library(zarn_test_support STATIC ${zarn_base_support})
target_include_directories(zarn_test_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zarn_test_support PUBLIC ${zarn_base_support_links} gtest)
target_compile_definitions(zarn_test_support PUBLIC ZARN_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
zarn_record_layer(zarn_test_support ${PROJECT_SOURCE_DIR}/tests/support ${zarn_base_support_links})

set(zarn_base_test_dirs)
foreach(folder IN LISTS ZARN_BASE_FOLDERS)
  zarn_source_folders(dirs ${PROJECT_SOURCE_DIR}/tests/host/${folder})
  list(APPEND zarn_base_test_dirs ${dirs})
endforeach()
foreach(folder IN LISTS ZARN_BASE_AUDIO_FOLDERS)
  if(TARGET zarn_audio_engine_${folder} AND IS_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/audio/engine/${folder})
    list(APPEND zarn_base_test_dirs ${PROJECT_SOURCE_DIR}/tests/audio/engine/${folder})
  endif()
endforeach()
foreach(dir IN LISTS zarn_base_test_dirs)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${dir})
  string(REPLACE "/" "_" name "test_${rel}")
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  add_executable(${name} ${srcs})
  zarn_folder_libraries(libs ${rel})
  target_link_libraries(${name} PRIVATE ${libs} zarn_test_support gtest_main)
  zarn_record_layer(${name} ${dir} ${libs} zarn_test_support)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120)
endforeach()

# The benchmarks of those folders, with a small stand-in for the benchmark library (none
# is built for the target here). Built, and run by hand or by scripts/test-windows.
if(ZARN_BENCH)
  add_library(zarn_bench_lite STATIC ${PROJECT_SOURCE_DIR}/bench/support/lite/benchmark_main.cpp)
  target_include_directories(zarn_bench_lite PUBLIC ${PROJECT_SOURCE_DIR}/bench/support/lite)
  target_link_libraries(zarn_bench_lite PUBLIC Threads::Threads)
  foreach(folder IN LISTS ZARN_BASE_FOLDERS)
    set(dir ${PROJECT_SOURCE_DIR}/bench/host/${folder})
    file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(NOT srcs)
      continue()
    endif()
    set(name bench_host_${folder})
    add_executable(${name} ${srcs})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    zarn_folder_libraries(libs host/${folder})
    target_link_libraries(${name} PRIVATE ${libs} zarn_test_support zarn_bench_lite)
    zarn_record_layer(${name} ${dir} ${libs} zarn_test_support)
  endforeach()
endif()
