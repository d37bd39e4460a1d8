# Run by CPack before it packs (CPACK_PRE_BUILD_SCRIPTS): each shipped
# program in the staged tree is stripped, and its symbols are kept beside
# the packages in symbols/, linked to it by name and checksum
# (--add-gnu-debuglink), so that a crash report from a user can be read.
#   CPACK_VEXA_SHIPPED_PROGRAMS: their paths in the staged tree
#   CPACK_VEXA_OBJCOPY: the objcopy for the tree's target
set(symbols "${CPACK_PACKAGE_DIRECTORY}/symbols")
file(MAKE_DIRECTORY "${symbols}")
foreach(program IN LISTS CPACK_VEXA_SHIPPED_PROGRAMS)
  set(staged "${CPACK_TEMPORARY_DIRECTORY}/${program}")
  get_filename_component(name "${staged}" NAME)
  set(debug "${symbols}/${name}.debug")
  execute_process(COMMAND "${CPACK_VEXA_OBJCOPY}" --only-keep-debug "${staged}" "${debug}"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD "${debug}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND "${CPACK_VEXA_OBJCOPY}" --strip-all --remove-section=.comment
                          "--add-gnu-debuglink=${debug}" "${staged}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
