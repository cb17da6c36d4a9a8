# How a folder becomes a library whose internals stay its own.
#
# Sources include headers by their path from the folder's parent: "engine/engine.h",
# "engine/copy/page_copier.h". A library sees its whole folder that way (orvane_folder_root); what
# links it sees only the headers it declares public (orvane_public_headers), each through a link
# in the build tree. So a front end that includes an engine internal does not compile.

# Lets `target` (a library, or a test of it) include any header of `folder_dir` as
# "<name>/<path>".
function(orvane_folder_root target name folder_dir)
  set(root ${CMAKE_BINARY_DIR}/roots/${name})
  if(NOT EXISTS ${root}/${name})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${folder_dir} ${root}/${name} SYMBOLIC)
  endif()
  target_include_directories(${target} PRIVATE ${root})
endfunction()

# Lets whatever links `target` include the listed headers of the current folder as
# "<name>/<header>", and nothing else of it.
function(orvane_public_headers target name)
  set(root ${CMAKE_BINARY_DIR}/public/${name})
  file(MAKE_DIRECTORY ${root}/${name})
  foreach(header IN LISTS ARGN)
    if(NOT EXISTS ${root}/${name}/${header})
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${root}/${name}/${header} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
  orvane_folder_root(${target} ${name} ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()
