# Compile settings shared by every target of the project.
add_library(update_compile_settings INTERFACE)
target_compile_features(update_compile_settings INTERFACE cxx_std_17)
target_compile_definitions(update_compile_settings INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_USE_QSTRINGBUILDER
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_DEPRECATED_WARNINGS)
if (MSVC)
    target_compile_options(update_compile_settings INTERFACE /W4)
else()
    target_compile_options(update_compile_settings INTERFACE -Wall -Wextra -Wpedantic)
endif()

# A build for finding memory errors and undefined behaviour: scripts/test.sh
# runs the non-GUI tests in one (build-asan). Every error ends the program.
option(UPDATE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if (UPDATE_SANITIZE)
    if (MSVC)
        message(FATAL_ERROR "UPDATE_SANITIZE is made for GCC and Clang")
    endif()
    target_compile_options(update_compile_settings INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(update_compile_settings INTERFACE -fsanitize=address,undefined)
endif()
