# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers, posix thread model
# (std::thread and thread_local work as on Linux). Programs are linked statically so that
# they run without the compiler's DLLs beside them (under Wine too).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZARN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZARN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZARN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZARN_MINGW_TRIPLE}-windres)

# The outside libraries, built by `scripts/deps windows` into a prefix of their own; its
# record is written last, so a prefix without one is not (or not completely) built.
if(DEFINED ENV{ZARN_WINDOWS_PREFIX} AND NOT "$ENV{ZARN_WINDOWS_PREFIX}" STREQUAL "")
  set(ZARN_WINDOWS_PREFIX_DEFAULT "$ENV{ZARN_WINDOWS_PREFIX}")
else()
  set(ZARN_WINDOWS_PREFIX_DEFAULT "$ENV{HOME}/.cache/zarn/mingw64")
endif()
set(ZARN_WINDOWS_PREFIX "${ZARN_WINDOWS_PREFIX_DEFAULT}" CACHE PATH "The Windows libraries (scripts/deps windows)")
if(EXISTS "${ZARN_WINDOWS_PREFIX}/zarn-deps.txt")
  set(CMAKE_FIND_ROOT_PATH ${ZARN_WINDOWS_PREFIX} /usr/${ZARN_MINGW_TRIPLE})
  # pkg-config reads only the prefix's files (FFmpeg), never the build machine's.
  set(ENV{PKG_CONFIG_LIBDIR} "${ZARN_WINDOWS_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  set(ZLIB_USE_STATIC_LIBS ON)
else()
  set(CMAKE_FIND_ROOT_PATH /usr/${ZARN_MINGW_TRIPLE})
  get_property(zarn_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
  if(NOT ZARN_BASE_ONLY AND NOT zarn_in_try_compile)
    message(FATAL_ERROR "No Windows libraries in ${ZARN_WINDOWS_PREFIX} (scripts/deps windows builds them); "
                        "-DZARN_BASE_ONLY=ON builds only the folders that need none")
  endif()
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 interfaces: precise system time, final path names, dynamic time zones.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test discovery runs the programs through Wine when it is there.
find_program(ZARN_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ZARN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZARN_WINE})
endif()
