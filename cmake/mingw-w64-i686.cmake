# Cross-builds for 32-bit Windows, what the updater ships as.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(UPDATE_WINDOWS_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
