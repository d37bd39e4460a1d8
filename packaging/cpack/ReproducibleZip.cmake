# Run by CPack after it packs (CPACK_POST_BUILD_SCRIPTS): each zip is written
# again from the staged tree with zip(1), entries in name order, every time
# the commit's (SOURCE_DATE_EPOCH), and no owner fields. CPack's own zips
# list entries in the file system's order and carry the builder's user id,
# so two builds of one commit would differ.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  message(FATAL_ERROR "ReproducibleZip.cmake: SOURCE_DATE_EPOCH is not set")
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.zip$")
    continue()
  endif()
  set(staged "${CPACK_TEMPORARY_DIRECTORY}")
  file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE "${staged}" "${staged}/*")
  list(SORT entries)
  execute_process(COMMAND find "${staged}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${package}")
  # -X: no owner or extra time fields; -D: no folder entries.
  execute_process(COMMAND zip -q -X -D -9 "${package}" ${entries}
                  WORKING_DIRECTORY "${staged}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
