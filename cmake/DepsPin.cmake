# orvo_check_deps_pin(<folder> <wanted pin> <recorded pin> <build folder>): stops the configure with
# the reason when the folder does not hold the checkout's pin, or when the build folder was
# configured with another pin. The folder's pin is its `pin` file (written by scripts/setup-deps.sh),
# else its name.
function(orvo_check_deps_pin dir wanted recorded build)
  if(recorded AND NOT recorded STREQUAL wanted)
    message(FATAL_ERROR "This build folder (${build}) was configured with the dependency pin "
      "${recorded}, but the checkout now pins ${wanted}. Run scripts/setup-deps.sh, then remove the "
      "build folder and configure it again.")
  endif()
  if(NOT EXISTS ${dir}/sqlcipher/lib/libsqlcipher.a)
    message(FATAL_ERROR "Pinned dependencies ${wanted} not found in ${dir}: run scripts/setup-deps.sh first.")
  endif()
  if(EXISTS ${dir}/pin)
    file(STRINGS ${dir}/pin have LIMIT_COUNT 1)
  else()
    cmake_path(GET dir FILENAME have)
  endif()
  if(NOT have STREQUAL wanted)
    message(FATAL_ERROR "${dir} holds the dependency pin ${have}, but the checkout pins ${wanted}. "
      "Run scripts/setup-deps.sh, or point ORVO_DEPS_DIR at a folder it built for ${wanted}.")
  endif()
endfunction()
