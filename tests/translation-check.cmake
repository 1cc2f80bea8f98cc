# Runs lupdate over the sources into a copy of the committed translation and
# fails when the copy changes: a text was added, changed or removed in the
# sources or the form without the translation following.
#   cmake -DLUPDATE=<lupdate> -DARGUMENTS=<its options and folders> -DTS=<update_ch.ts>
#         -DWORK=<scratch folder> -P translation-check.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
get_filename_component(name "${TS}" NAME)
file(COPY "${TS}" DESTINATION "${WORK}")
execute_process(COMMAND "${LUPDATE}" ${ARGUMENTS} -ts "${WORK}/${name}"
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE messages)
if (NOT result EQUAL 0)
    message(FATAL_ERROR "lupdate failed: ${messages}")
endif()
file(READ "${TS}" committed)
file(READ "${WORK}/${name}" updated)
if (NOT committed STREQUAL updated)
    message(FATAL_ERROR "translations/${name} lacks texts of the sources or holds texts they no longer have; "
                        "run: cmake --build <build folder> --target update_lupdate\n${updated}")
endif()
file(REMOVE_RECURSE "${WORK}")
