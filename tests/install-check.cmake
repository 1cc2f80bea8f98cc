# Installs the build into a fresh prefix and checks that the executable and
# its translation arrive side by side, as the program loads the translation
# from its own folder.
#   cmake -DBUILD_DIR=<build> -DPREFIX=<empty folder> -P install-check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
    RESULT_VARIABLE result OUTPUT_QUIET)
if (NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed")
endif()
foreach (file update update_ch.qm)
    if (NOT EXISTS "${PREFIX}/${file}")
        message(FATAL_ERROR "${file} is not in the install prefix")
    endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
