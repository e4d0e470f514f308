# Shared compiler settings and the helper that turns a source folder into a library.

find_program(ZARN_CCACHE ccache)
if(ZARN_CCACHE)
  # The test programs' precompiled header is cached only when ccache is told its
  # definitions and time macros may be taken as they are.
  set(zarn_ccache env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${ZARN_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${zarn_ccache})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${zarn_ccache})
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
# MinGW-w64: its own C99 printf family, which knows "%zu" and "%lld" (the system's
# msvcrt.dll does not), and math.h's constants (M_PI), which glibc names unasked.
if(MINGW)
  add_compile_definitions(__USE_MINGW_ANSI_STDIO=1 _USE_MATH_DEFINES)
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

# zarn_add_library(NAME <target> [DIR <folder>] [EXCLUDE <regex>] [LINK <libraries...>])
#
# One static library per source folder. DIR (default: the folder of the calling
# CMakeLists.txt) is the folder the library owns: every .cpp/.c below it, minus the
# EXCLUDE pattern and minus the folders below it with a CMakeLists.txt of their own. LINK lists the libraries of the folders below it whose headers it
# includes, and only the external libraries it calls. Nothing may include a header of a
# folder its library does not link, directly or through the libraries it links;
# scripts/check_includes enforces that from the layer list this build writes.
function(zarn_add_library)
  cmake_parse_arguments(ZL "" "NAME;DIR;EXCLUDE" "LINK" ${ARGN})
  if(NOT ZL_DIR)
    set(ZL_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  get_filename_component(dir ${ZL_DIR} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  file(GLOB_RECURSE own_lists CONFIGURE_DEPENDS ${dir}/*/CMakeLists.txt)
  foreach(list_file IN LISTS own_lists)
    get_filename_component(sub ${list_file} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${sub}/")
  endforeach()
  if(ZL_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ZL_EXCLUDE}")
  endif()
  add_library(${ZL_NAME} STATIC ${sources})
  target_include_directories(${ZL_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${ZL_NAME} PUBLIC ${ZL_LINK})
  zarn_record_layer(${ZL_NAME} ${dir} ${ZL_LINK})
endfunction()

# zarn_record_layer(<target> <folder> <links...>): notes which folder a target builds and
# what it links, for the include check. Test and benchmark programs record themselves too.
function(zarn_record_layer target dir)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  if(rel STREQUAL "")
    set(rel ".")
  endif()
  set(links)
  foreach(lib IN LISTS ARGN)
    if(lib MATCHES "^zarn_")
      list(APPEND links ${lib})
    endif()
  endforeach()
  list(JOIN links " " links)
  set_property(GLOBAL APPEND PROPERTY ZARN_LAYERS "${target} ${rel} ${links}")
endfunction()

# Writes every recorded target as one line "<target> <folder> <links...>" into
# zarn_layers.txt in the build folder; call once at the end of the top-level list.
function(zarn_write_layers)
  get_property(layers GLOBAL PROPERTY ZARN_LAYERS)
  list(JOIN layers "\n" text)
  file(WRITE ${PROJECT_BINARY_DIR}/zarn_layers.txt "${text}\n")
endfunction()

# zarn_folder_libraries(<out> <folder>): the libraries whose folder is <folder> or lies
# below it; when there is none, the library of the nearest folder above it. A test or
# benchmark folder links the libraries of the source folder it mirrors this way.
function(zarn_folder_libraries out folder)
  get_property(layers GLOBAL PROPERTY ZARN_LAYERS)
  set(found)
  set(best "")
  set(best_len -1)
  foreach(layer IN LISTS layers)
    string(REPLACE " " ";" fields "${layer}")
    list(GET fields 0 target)
    list(GET fields 1 dir)
    string(FIND "${dir}/" "${folder}/" below)
    string(FIND "${folder}/" "${dir}/" above)
    if(below EQUAL 0)
      list(APPEND found ${target})
    elseif(above EQUAL 0 AND NOT dir STREQUAL ".")
      string(LENGTH "${dir}" len)
      if(len GREATER best_len)
        set(best ${target})
        set(best_len ${len})
      endif()
    endif()
  endforeach()
  if(NOT found AND best)
    set(found ${best})
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# zarn_add_release_identity(NAME <target> [VALUES <release_identity_values.h>])
#
# A release identity table library: release_identity_builtin() returns the identity that
# VALUES defines (ZARN_RELEASE_IDENTITY_INITIALIZER), or an unconfigured one without it.
# The programs link the one generated from the build setting; test builds of the programs
# link one made from their synthetic media instead.
function(zarn_add_release_identity)
  cmake_parse_arguments(ZI "" "NAME;VALUES" "" ${ARGN})
  add_library(${ZI_NAME} STATIC ${PROJECT_SOURCE_DIR}/programs/identity/release_identity_table.cpp ${ZI_VALUES})
  target_include_directories(${ZI_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${ZI_NAME} PUBLIC zarn_host_media)
  if(ZI_VALUES)
    get_filename_component(values_dir ${ZI_VALUES} DIRECTORY)
    target_include_directories(${ZI_NAME} PRIVATE ${values_dir})
    target_compile_definitions(${ZI_NAME} PRIVATE ZARN_HAVE_RELEASE_IDENTITY)
  endif()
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
