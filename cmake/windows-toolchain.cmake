# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 GCC, posix thread model (std::thread and
# std::mutex work; the win32 model has neither in GCC 12). Libraries come only from the prefix that
# scripts/windows-deps builds, and test programs run under Wine.
#
#   cmake --preset windows        (the preset points NALVOR_WINDOWS_DEPS_PREFIX at build/windows-deps)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NALVOR_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NALVOR_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NALVOR_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${NALVOR_MINGW}-windres)
set(CMAKE_AR ${NALVOR_MINGW}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${NALVOR_MINGW}-gcc-ranlib-posix CACHE FILEPATH "Archive indexer")

set(NALVOR_WINDOWS_DEPS_PREFIX "$ENV{NALVOR_WINDOWS_DEPS_PREFIX}"
    CACHE PATH "Prefix of the cross-built Windows libraries (scripts/windows-deps)")
# try_compile projects read this file again; they need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NALVOR_WINDOWS_DEPS_PREFIX)
if(NOT IS_DIRECTORY "${NALVOR_WINDOWS_DEPS_PREFIX}/lib")
  message(FATAL_ERROR "No Windows libraries at '${NALVOR_WINDOWS_DEPS_PREFIX}': run scripts/windows-deps")
endif()

# Only the prefix: the host's include and library folders hold glibc's headers and ELF libraries,
# which the cross compiler must never see. Programs (pkg-config, code generators) are the host's.
set(CMAKE_FIND_ROOT_PATH "${NALVOR_WINDOWS_DEPS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${NALVOR_WINDOWS_DEPS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(OPENSSL_USE_STATIC_LIBS TRUE)

# One self-contained executable: the GCC runtime, libstdc++ and winpthreads are linked in, so
# nothing but Windows' own DLLs has to be shipped beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest (and gtest_discover_tests) start Windows programs through this: Wine, in a prefix of the
# build's own, with no display and no console noise.
set(NALVOR_WINEPREFIX "${CMAKE_BINARY_DIR}/wine" CACHE PATH "Wine prefix the build's Windows programs run in")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NALVOR_WINEPREFIX)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run;${NALVOR_WINEPREFIX}")
