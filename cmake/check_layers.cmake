# Checks that every include between the folders of src/ is one that the
# including folder may use: its own headers and those of the folders in its
# list in cmake/layers.cmake (MORVANTA_USES_<folder>). Test helpers
# (src/testutil) are for unit tests (*_test.cpp) only, which may include
# them whatever their folder. A folder under src/ without a list fails the
# check, so that a new one is placed before it is used.
#
#   cmake -DSOURCE_DIR=<src> -P check_layers.cmake
#
# Prints each include it refuses as "<file>:<line>: ..." and fails when there
# is one. The build runs it whenever a source file changes;
# cmake/check_layers_test.cmake checks the check.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)
set(problems 0)

file(GLOB folders LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
list(SORT folders)
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY ${SOURCE_DIR}/${folder})
    continue()
  endif()
  if(NOT DEFINED MORVANTA_USES_${folder})
    message("src/${folder}: a folder with no list of the folders it may use: "
            "give it MORVANTA_USES_${folder} in cmake/layers.cmake")
    math(EXPR problems "${problems} + 1")
    continue()
  endif()
  set(allowed ${folder} ${MORVANTA_USES_${folder}})
  # A library links those it uses, so it may use only those built before it.
  list(FIND MORVANTA_LAYERS ${folder} rank)
  if(NOT rank EQUAL -1)
    foreach(used IN LISTS MORVANTA_USES_${folder})
      list(FIND MORVANTA_LAYERS ${used} used_rank)
      if(used_rank EQUAL -1 OR used_rank GREATER_EQUAL rank)
        message("src/${folder}: may use only folders of MORVANTA_LAYERS before it, not ${used}")
        math(EXPR problems "${problems} + 1")
      endif()
    endforeach()
  endif()
  string(REPLACE ";" ", " shown_allowed "${MORVANTA_USES_${folder}}")
  if(shown_allowed STREQUAL "")
    set(shown_allowed "nothing else")
  endif()
  file(GLOB_RECURSE files ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.hpp)
  list(SORT files)
  foreach(file IN LISTS files)
    file(RELATIVE_PATH shown ${SOURCE_DIR}/.. ${file})
    # One list element a line: the characters that CMake's lists read
    # (";", "\", "[" and "]") become others first, so that none of them
    # joins or splits lines.
    file(READ ${file} text)
    string(REGEX REPLACE "[][;\\]" "_" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"(([a-z_]+)/[^\"]*)\"")
        continue()
      endif()
      set(header ${CMAKE_MATCH_1})
      set(used ${CMAKE_MATCH_2})
      if(used STREQUAL "testutil" AND NOT folder STREQUAL "testutil")
        if(NOT file MATCHES "_test\\.cpp$")
          message("${shown}:${number}: ${header} is a test helper; only unit tests may include it")
          math(EXPR problems "${problems} + 1")
        endif()
        continue()
      endif()
      if(NOT used IN_LIST allowed)
        message("${shown}:${number}: ${folder} must not include ${header}: "
                "${folder} uses only ${shown_allowed} (cmake/layers.cmake)")
        math(EXPR problems "${problems} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems GREATER 0)
  message(FATAL_ERROR "${problems} include(s) or folder(s) against the layer lists")
endif()
