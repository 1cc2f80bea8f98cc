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
