# Run by cpack once the packages are made: see release/packaging/sort_archive.py.
execute_process(
  COMMAND ${CPACK_QUICKPICK_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/../release/packaging/sort_archive.py ${CPACK_PACKAGE_FILES}
  COMMAND_ERROR_IS_FATAL ANY)
