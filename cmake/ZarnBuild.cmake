# Shared compiler settings and the helper that turns a source folder into a library.

find_program(ZARN_CCACHE ccache)
if(ZARN_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${ZARN_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ZARN_CCACHE})
endif()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()

# Game arithmetic must round exactly as written: no contraction into FMA, no fast-math,
# and SSE2 scalar math (never the x87 stack) for every float and double expression.
add_compile_options(
  -Wall -Wextra
  -ffp-contract=off -fno-fast-math
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>
)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  add_compile_options(-mfpmath=sse -msse2)
endif()

if(ZARN_WERROR)
  add_compile_options(-Werror)
endif()

if(ZARN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ZARN_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Programs only pull in the shared libraries they really call.
add_link_options(-Wl,--as-needed)

# zarn_add_library(NAME <target> DIRS <folders relative to this CMakeLists> [EXCLUDE <regex>] [LINK <libs>])
function(zarn_add_library)
  cmake_parse_arguments(ZL "" "NAME;EXCLUDE" "DIRS;LINK" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ZL_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()
  if(ZL_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ZL_EXCLUDE}")
  endif()
  add_library(${ZL_NAME} STATIC ${sources})
  target_include_directories(${ZL_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${ZL_NAME} PUBLIC ${ZL_LINK})
endfunction()

# zarn_source_folders(<out> <root> [EXCLUDE <regex>]): every folder below root that holds
# .cpp files, for the trees where each folder becomes one program (tests, benchmarks).
function(zarn_source_folders out root)
  cmake_parse_arguments(ZF "" "EXCLUDE" "" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${root}/*.cpp)
  if(ZF_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ZF_EXCLUDE}")
  endif()
  set(dirs)
  foreach(src IN LISTS sources)
    get_filename_component(dir ${src} DIRECTORY)
    list(APPEND dirs ${dir})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()
