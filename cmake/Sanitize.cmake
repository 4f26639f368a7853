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
# Oniguruma's library also exports the POSIX names regcomp and regexec. The sanitizers intercept
# regexec (and forward to the C library's) but not regcomp, so a library linked after it (Mesa's
# driconf, loaded by GDK) compiled with Oniguruma's regcomp and ran the C library's regexec on
# the result: a lock of garbage, a hang in gtk_init. The C library comes first, so both names are
# the C library's, as the interceptor assumes.
add_link_options("LINKER:--push-state,--no-as-needed,-lc,--pop-state")
if(ORVO_SANITIZE MATCHES "undefined")
  add_compile_options(-fno-sanitize-recover=undefined)
endif()
message(STATUS "Sanitizers: ${ORVO_SANITIZE}")
