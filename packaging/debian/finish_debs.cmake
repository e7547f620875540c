# Run by CPack once it has written the packages: finishes them (finish_debs.sh says how).
execute_process(COMMAND ${CPACK_KOVALUMO_FINISH_DEBS} ${CPACK_PACKAGE_DIRECTORY}
                        ${CPACK_PACKAGE_FILES} COMMAND_ERROR_IS_FATAL ANY)
