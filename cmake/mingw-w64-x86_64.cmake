# Cross-builds for 64-bit Windows.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(UPDATE_WINDOWS_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
