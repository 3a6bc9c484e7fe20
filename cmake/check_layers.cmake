# Checks that every include between the subsystem folders of src/ points
# down the layer list: a file of one layer may include headers of its own
# layer and of the layers listed before it, never of those after it. Test
# helpers (src/testutil) are for unit tests (*_test.cpp) only.
#
#   cmake -DSOURCE_DIR=<src> -DLAYERS=platform,http,... -P check_layers.cmake
#
# Prints each upward include as "<file>:<line>: ..." and fails when there is
# one. The build runs it whenever a source file changes.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "," ";" layers "${LAYERS}")
string(REPLACE ";" " -> " order "${layers}")
set(problems 0)

foreach(layer IN LISTS layers)
  list(FIND layers ${layer} rank)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${layer}/*.cpp ${SOURCE_DIR}/${layer}/*.hpp)
  foreach(file IN LISTS files)
    file(RELATIVE_PATH shown ${SOURCE_DIR}/.. ${file})
    file(STRINGS ${file} lines)
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"(([a-z_]+)/[^\"]*)\"")
        continue()
      endif()
      set(header ${CMAKE_MATCH_1})
      set(used ${CMAKE_MATCH_2})
      if(used STREQUAL "testutil")
        if(NOT file MATCHES "_test\\.cpp$")
          message("${shown}:${number}: ${header} is a test helper; only unit tests may include it")
          math(EXPR problems "${problems} + 1")
        endif()
        continue()
      endif()
      list(FIND layers ${used} used_rank)
      if(used_rank GREATER rank)
        message("${shown}:${number}: ${layer} must not include ${header}: "
                "a layer uses only the layers below it (${order})")
        math(EXPR problems "${problems} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems GREATER 0)
  message(FATAL_ERROR "${problems} include(s) against the layer order")
endif()
