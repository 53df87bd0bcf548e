# Each library's headers are reached as <folder/Header.h> through an include root of its own,
# which holds that folder alone: a directory in the build tree with a link to the folder (or to
# some of its headers). A target sees a folder's headers only when it links the library that
# owns them, so a lower layer that includes a higher one fails to build instead of depending on
# it unseen. (The source tree itself is on no target's include path.)
#
# meshfill_include_root(<target> <folder> [HEADERS <header>...])
#   Adds the root to <target>'s PUBLIC include directories (INTERFACE for an interface
#   library), in the build only. With HEADERS the root holds those headers of <folder> alone,
#   for a library that shares its folder with another one.
function(meshfill_include_root target folder)
  cmake_parse_arguments(ROOT "" "" "HEADERS" ${ARGN})
  set(root "${CMAKE_BINARY_DIR}/include-roots/${target}")
  set(source "${PROJECT_SOURCE_DIR}/${folder}")
  if(NOT IS_DIRECTORY "${source}")
    message(FATAL_ERROR "meshfill_include_root: no folder '${folder}' for ${target}")
  endif()
  # Made afresh at each configuration, so that a header dropped from HEADERS goes too.
  file(REMOVE_RECURSE "${root}")
  if(ROOT_HEADERS)
    file(MAKE_DIRECTORY "${root}/${folder}")
    foreach(header IN LISTS ROOT_HEADERS)
      if(NOT EXISTS "${source}/${header}")
        message(FATAL_ERROR "meshfill_include_root: no header '${folder}/${header}' for ${target}")
      endif()
      file(CREATE_LINK "${source}/${header}" "${root}/${folder}/${header}" SYMBOLIC)
    endforeach()
  else()
    file(MAKE_DIRECTORY "${root}")
    file(CREATE_LINK "${source}" "${root}/${folder}" SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${root}>)
  else()
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
  endif()
endfunction()
