# What the Windows cross builds share; included by cmake/mingw-w64-<arch>.cmake
# after it has set UPDATE_WINDOWS_ARCH.
#
# The compilers are the POSIX-thread variants of mingw-w64 (std::thread and
# futures need them). Qt, OpenSSL, zlib and QuaZip come from the prefix that
# scripts/windows-toolchain.sh fills; programs built here run under Wine
# through that prefix's runner, which CTest puts before every test.
set(CMAKE_SYSTEM_NAME Windows)
set(UPDATE_WINDOWS_TARGET ${UPDATE_WINDOWS_ARCH}-w64-mingw32)

if (NOT UPDATE_WINDOWS_PREFIX)
    if (DEFINED ENV{UPDATE_WINDOWS_PREFIX})
        set(UPDATE_WINDOWS_PREFIX $ENV{UPDATE_WINDOWS_PREFIX})
    elseif (DEFINED ENV{XDG_CACHE_HOME})
        set(UPDATE_WINDOWS_PREFIX $ENV{XDG_CACHE_HOME}/update-windows/${UPDATE_WINDOWS_ARCH})
    else()
        set(UPDATE_WINDOWS_PREFIX $ENV{HOME}/.cache/update-windows/${UPDATE_WINDOWS_ARCH})
    endif()
endif()
set(UPDATE_WINDOWS_PREFIX ${UPDATE_WINDOWS_PREFIX} CACHE PATH "What scripts/windows-toolchain.sh built")
# try_compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES UPDATE_WINDOWS_PREFIX UPDATE_WINDOWS_ARCH)

set(CMAKE_C_COMPILER ${UPDATE_WINDOWS_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${UPDATE_WINDOWS_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${UPDATE_WINDOWS_TARGET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${UPDATE_WINDOWS_TARGET} ${UPDATE_WINDOWS_PREFIX})
# Host programs (moc, rcc) from anywhere; libraries and headers only from the
# Windows side.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${UPDATE_WINDOWS_PREFIX}/bin/run-windows-program)
