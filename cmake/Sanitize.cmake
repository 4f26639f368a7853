# ORVO_SANITIZE=address,undefined or thread: every target of the project built and linked with
# those sanitizers. Undefined behaviour stops the program, so a test cannot pass over it.
if(ORVO_SANITIZE STREQUAL "")
  return()
endif()
if(NOT ORVO_SANITIZE MATCHES "^(address,undefined|undefined,address|address|undefined|thread)$")
  message(FATAL_ERROR "ORVO_SANITIZE: expected address,undefined or thread, got '${ORVO_SANITIZE}'")
endif()
add_compile_options(-fsanitize=${ORVO_SANITIZE} -fno-omit-frame-pointer)
# GCC's flow analysis sees the instrumented code and warns falsely (inside <regex>, say).
add_compile_options(-Wno-maybe-uninitialized)
add_link_options(-fsanitize=${ORVO_SANITIZE})
if(ORVO_SANITIZE MATCHES "undefined")
  add_compile_options(-fno-sanitize-recover=undefined)
endif()
message(STATUS "Sanitizers: ${ORVO_SANITIZE}")
