# The scripts the tool runs in the site's pages live as JavaScript files
# in src/page/ and are embedded into the tool as string constants of one
# generated header, page_scripts.h (namespace page, one constant per file,
# named after it). A file named _*.js is a part that scripts take in with
# a line "//@include _part.js". CMake configures again when a script changes.
#
# osvenka_embed_scripts does the same for any folder of scripts: the
# header `header_name` in namespace `space`, for `target`.
function(osvenka_embed_scripts target dir header_name space)
  set(header "${CMAKE_CURRENT_BINARY_DIR}/generated/${header_name}")
  file(GLOB scripts CONFIGURE_DEPENDS "${dir}/*.js")
  list(SORT scripts)
  file(RELATIVE_PATH shown "${PROJECT_SOURCE_DIR}" "${dir}")
  set(content "// Made by CMake from ${shown}/*.js: edit those.\n#pragma once\n\nnamespace ${space} {\n")
  foreach(script ${scripts})
    get_filename_component(name "${script}" NAME_WE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${script}")
    # A file whose name starts with "_" is a part the others take in.
    if(name MATCHES "^_")
      continue()
    endif()
    file(READ "${script}" js)
    # "//@include _part.js" on a line of its own: that part's text.
    string(REGEX MATCHALL "//@include [A-Za-z0-9_]+\\.js" includes "${js}")
    foreach(line ${includes})
      string(REPLACE "//@include " "" part "${line}")
      if(NOT EXISTS "${dir}/${part}")
        message(FATAL_ERROR "${script} takes in ${part}, which ${shown} does not hold")
      endif()
      file(READ "${dir}/${part}" part_js)
      string(REPLACE "${line}" "${part_js}" js "${js}")
    endforeach()
    if(js MATCHES "\\)JS\"")
      message(FATAL_ERROR "${script} holds the text that ends its embedding: )JS\"")
    endif()
    string(APPEND content "\ninline constexpr const char* ${name} = R\"JS(\n${js})JS\";\n")
  endforeach()
  string(APPEND content "\n}  // namespace ${space}\n")
  set(old "")
  if(EXISTS "${header}")
    file(READ "${header}" old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE "${header}" "${content}")
  endif()
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/generated")
endfunction()

function(osvenka_page_scripts target)
  osvenka_embed_scripts(${target} "${PROJECT_SOURCE_DIR}/src/page" page_scripts.h page)
endfunction()
