# Checks cmake/check_layers.cmake on small trees made for it: what it must
# refuse, naming file and line, and what it must let pass.
#
#   cmake -P cmake/check_layers_test.cmake
cmake_minimum_required(VERSION 3.25)

string(RANDOM LENGTH 8 tag)
set(root $ENV{TMPDIR})
if(NOT root)
  set(root /tmp)
endif()
set(root ${root}/morvanta-layer-check-${tag})
set(failures 0)

# expect(NAME PASS|FAIL [TEXT...]): runs the check on ${root}/NAME/src; each
# TEXT must stand in what it prints.
function(expect name outcome)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${root}/${name}/src
            -P ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(ok TRUE)
  if(outcome STREQUAL "PASS" AND NOT status EQUAL 0)
    set(ok FALSE)
  elseif(outcome STREQUAL "FAIL" AND status EQUAL 0)
    set(ok FALSE)
  endif()
  foreach(text IN LISTS ARGN)
    string(FIND "${out}" "${text}" at)
    if(at EQUAL -1)
      set(ok FALSE)
    endif()
  endforeach()
  if(ok)
    message("ok: ${name}")
  else()
    message("FAILED: ${name}: expected ${outcome} ${ARGN}, got status ${status}:\n${out}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

# tree(NAME FILE TEXT FILE TEXT ...): a source tree of these files.
function(tree name)
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args file text)
    file(WRITE ${root}/${name}/src/${file} "${text}")
  endwhile()
endfunction()

set(header "#pragma once\n\n#include <string>\n")

tree(allowed
  platform/error.hpp "${header}"
  tui/screen.hpp "${header}#include \"platform/error.hpp\"\n#include \"tui/buffer.hpp\"\n"
  tui/buffer.hpp "${header}"
  tui/screen_test.cpp "#include \"testutil/run.hpp\"\n#include \"tui/screen.hpp\"\n"
  testutil/run.hpp "${header}#include \"platform/error.hpp\"\n")
expect(allowed PASS)

# An include of the relay in the widgets, after lines that CMake's lists
# would otherwise join ("[" without "]", a line ending in "\").
tree(widgets_include_relay
  tui/screen.hpp "${header}// \"\\x1b[{code}m\"\n#define X \\\n  1\n\n#include \"listen/relay_task.hpp\"\n")
expect(widgets_include_relay FAIL
  "src/tui/screen.hpp:8: tui must not include listen/relay_task.hpp")

tree(json_includes_record
  json/reader.cpp "#include \"records/events.hpp\"\n")
expect(json_includes_record FAIL "src/json/reader.cpp:1: json must not include records/events.hpp")

tree(test_helper_outside_a_test
  live/live_view.cpp "\n#include \"testutil/run.hpp\"\n")
expect(test_helper_outside_a_test FAIL "src/live/live_view.cpp:2: testutil/run.hpp is a test helper")

tree(folder_without_a_list
  platform/error.hpp "${header}"
  gadgets/gadget.hpp "${header}#include \"platform/error.hpp\"\n")
expect(folder_without_a_list FAIL "src/gadgets: a folder with no list")

file(REMOVE_RECURSE ${root})
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} layer check case(s) failed")
endif()
message("layer check: all cases passed")
