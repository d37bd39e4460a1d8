# vexa_folder_headers(TARGET FOLDER [RECURSIVE])
# One folder's headers, and only those, for the libraries built from it and
# for whoever links them. The headers are staged as symbolic links under the
# build tree at their own relative path (so "device/HidPlatform.h" is written
# as everywhere else), and that stage is the only include directory the
# folder's interface target TARGET hands on. The source root itself is on no
# library's include path: a target sees a folder's headers only when it
# links that folder's library, so the build refuses an include that no link
# allows (the command line's of device/dialog/, a lower layer's of a higher
# one). RECURSIVE stages the folder's subfolders too, for a folder whose
# subfolders are only its platform files; a subfolder with a library of its
# own is staged on its own.
function(vexa_folder_headers target folder)
  cmake_parse_arguments(ARG "RECURSIVE" "" "" ${ARGN})
  set(stage "${CMAKE_BINARY_DIR}/include/${target}")
  # Afresh on every configure, so that a header moved away is gone from here too.
  file(REMOVE_RECURSE "${stage}")
  set(source "${PROJECT_SOURCE_DIR}/${folder}")
  if(ARG_RECURSIVE)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE "${source}" "${source}/*.h")
  else()
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE "${source}" "${source}/*.h")
  endif()
  foreach(header ${headers})
    get_filename_component(subfolder "${stage}/${folder}/${header}" DIRECTORY)
    file(MAKE_DIRECTORY "${subfolder}")
    file(CREATE_LINK "${source}/${header}" "${stage}/${folder}/${header}" SYMBOLIC)
  endforeach()
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE "${stage}")
endfunction()
