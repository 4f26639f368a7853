# Unity builds: a target's sources compiled a batch at a time, each batch one unit, so the shared
# headers are parsed and their templates instantiated once per batch instead of once per file.
# ORVO_UNITY_BUILD=OFF compiles file by file (a quicker rebuild after editing one file).
option(ORVO_UNITY_BUILD "Compile the large targets' sources in batches" ON)

# orvo_unity_build(target batch_size): turns the unity build on for one target.
function(orvo_unity_build target batch)
  if(ORVO_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  endif()
endfunction()
