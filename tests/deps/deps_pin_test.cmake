# The dependency pin check of cmake/DepsPin.cmake over a table of folders. Run as
#   cmake -DSOURCE_DIR=<repo> -DWORK=<scratch folder> -P deps_pin_test.cmake
# With CASE_DIR set it checks that one folder (each failing check must stop its own cmake).
cmake_minimum_required(VERSION 3.25)
if(DEFINED CASE_DIR)
  include(${SOURCE_DIR}/cmake/DepsPin.cmake)
  orvo_check_deps_pin("${CASE_DIR}" "${CASE_WANTED}" "${CASE_RECORDED}" "/b")
  message("pin ok")
  return()
endif()

file(REMOVE_RECURSE ${WORK})
function(make_deps dir pin_file)
  file(MAKE_DIRECTORY ${dir}/sqlcipher/lib)
  file(TOUCH ${dir}/sqlcipher/lib/libsqlcipher.a)
  if(pin_file)
    file(WRITE ${dir}/pin "${pin_file}\n")
  endif()
endfunction()
make_deps(${WORK}/p1 "p1")
make_deps(${WORK}/p2 "")
make_deps(${WORK}/custom "p1")
make_deps(${WORK}/p1-named "p2")
file(MAKE_DIRECTORY ${WORK}/empty)

# folder | wanted | recorded | expected words in the output
set(cases
  "p1|p1||pin ok"
  "p2|p2|p2|pin ok"
  "custom|p1||pin ok"
  "p1|p1|p0|configured with the dependency pin p0, but the checkout now pins p1"
  "p1-named|p1||holds the dependency pin p2, but the checkout pins p1"
  "p2|p1||holds the dependency pin p2, but the checkout pins p1"
  "empty|p1||Pinned dependencies p1 not found"
)
set(failed 0)
foreach(c ${cases})
  string(REPLACE "|" ";" f "${c}")
  list(GET f 0 dir)
  list(GET f 1 wanted)
  list(GET f 2 recorded)
  list(GET f 3 expect)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DCASE_DIR=${WORK}/${dir}
    -DCASE_WANTED=${wanted} -DCASE_RECORDED=${recorded} -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " text "${out}${err}")
  string(FIND "${text}" "${expect}" at)
  set(ok_rc TRUE)
  if(expect STREQUAL "pin ok" AND NOT rc EQUAL 0)
    set(ok_rc FALSE)
  elseif(NOT expect STREQUAL "pin ok" AND rc EQUAL 0)
    set(ok_rc FALSE)
  endif()
  if(at EQUAL -1 OR NOT ok_rc)
    message("FAIL ${c}: exit ${rc}: ${text}")
    set(failed 1)
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
if(failed)
  message(FATAL_ERROR "dependency pin check failed")
endif()
