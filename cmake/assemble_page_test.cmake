# Script mode: the dashboard page assembly (cmake/assemble_page.cmake) on a small page in WORK_DIR.
# Run by ctest; fails with a message naming the case.
cmake_minimum_required(VERSION 3.25)
set(script ${CMAKE_CURRENT_LIST_DIR}/assemble_page.cmake)

function(write name text)
  file(WRITE ${WORK_DIR}/page/${name} "${text}")
endfunction()

# Runs the assembly; sets `result` to its exit status, `page` to what it wrote, `said` to stderr
# with every run of white space as one space (CMake wraps its messages at a width that depends on
# the paths in them).
function(assemble cards)
  file(REMOVE ${WORK_DIR}/page.html)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DPAGE_DIR=${WORK_DIR}/page -DCARDS=${cards}
            -DOUTPUT=${WORK_DIR}/page.html -P ${script}
    RESULT_VARIABLE status ERROR_VARIABLE stderr OUTPUT_QUIET)
  set(page "")
  if(EXISTS ${WORK_DIR}/page.html)
    file(READ ${WORK_DIR}/page.html page)
  endif()
  set(result ${status} PARENT_SCOPE)
  set(page "${page}" PARENT_SCOPE)
  string(REGEX REPLACE "[ \t\r\n]+" " " stderr "${stderr}")
  set(said "${stderr}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/page/cards)
write(shell.html "<style>\n<!-- style -->\n</style>\n<div class=\"a\">\n<!-- cards a -->\n</div>\n<div class=\"b\">\n<!-- cards b -->\n</div>\n<script>\n<!-- script -->\n</script>\n")
write(shell.css "  body { margin: 0; }\n")
write(shell.js "  const zoneTools = {};\n")
# What a CMake script could take for its own syntax: list separators, variable references,
# escapes, bracket arguments; and text that is not ASCII.
write(cards/one.html "    <p>one ✂️</p>\n")
write(cards/one.css "  .one { a: 1; b: 2; }\n")
write(cards/one.js "  const t = `\${name}`; const r = /\\.[^.]*$/; const s = 'x\\;y'; // [[ ]] @x@\n")
write(cards/two.html "    <p>two</p>\n")
write(cards/three.html "    <p>three</p>\n")
write(cards/three.js "  zoneTools.three = 3;\n")

assemble("a/one,b/two,a/three")
set(expected "<style>\n  body { margin: 0; }\n\n  .one { a: 1; b: 2; }\n</style>\n<div class=\"a\">\n    <p>one ✂️</p>\n\n    <p>three</p>\n</div>\n<div class=\"b\">\n    <p>two</p>\n</div>\n<script>\n  const zoneTools = {};\n\n  const t = `\${name}`; const r = /\\.[^.]*$/; const s = 'x\\;y'; // [[ ]] @x@\n\n  zoneTools.three = 3;\n</script>\n")
if(NOT result EQUAL 0 OR NOT page STREQUAL expected)
  message(FATAL_ERROR "cards in their rows, in list order, byte for byte: got (${result})\n${page}${said}")
endif()

# Each case: the card list, and what the failure says. No page is left behind.
set(failures
  "a/one,b/two,a/missing" "card missing has no"
  "a/one,b/two,c/three" "has no line <!-- cards c -->"
  "a/one" "no card is listed for <!-- cards b -->"
  "a/one,b/two,a/one" "listed twice"
  "a/one,b/Two" "is not written row/card")
list(LENGTH failures count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  list(GET failures ${i} cards)
  math(EXPR j "${i} + 1")
  list(GET failures ${j} message)
  assemble("${cards}")
  string(FIND "${said}" "${message}" at)
  if(result EQUAL 0 OR at EQUAL -1 OR EXISTS ${WORK_DIR}/page.html)
    message(FATAL_ERROR "${cards}: expected a failure saying \"${message}\", got (${result})\n${said}")
  endif()
endforeach()

write(cards/two.html "    <p>two</p>")
assemble("a/one,b/two")
if(result EQUAL 0 OR NOT said MATCHES "does not end with a line feed")
  message(FATAL_ERROR "a file without its last line feed: got (${result})\n${said}")
endif()
