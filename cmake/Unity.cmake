# Unity builds: a target's sources compiled a batch at a time, each batch one unit, so the shared
# headers are parsed and their templates instantiated once per batch instead of once per file.
# ORVO_UNITY_BUILD=OFF compiles file by file (a quicker rebuild after editing one file).
option(ORVO_UNITY_BUILD "Compile the large targets' sources in batches" ON)

# orvo_unity_build(target batch [FOLDERS]): turns the unity build on for one target.
# FOLDERS: a unit holds the files of one folder only, at most `batch` of them, in the order listed
# (a folder of 21 files with batch 8 gives three units of 7). One file's file-scope names, using
# declarations and macros then reach only the files of its own folder, which are kept distinct.
# A folder's lone file, and a file marked SKIP_UNITY_BUILD_INCLUSION before the call, compile alone.
function(orvo_unity_build target batch)
  if(NOT ORVO_UNITY_BUILD)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 2 arg "FOLDERS" "" "")
  if(NOT arg_FOLDERS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(base ${target} SOURCE_DIR)
  set(keys "")
  foreach(src IN LISTS sources)
    get_source_file_property(skip ${src} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    if(skip OR NOT src MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${base} OUTPUT_VARIABLE path)
    cmake_path(GET path PARENT_PATH folder)
    file(RELATIVE_PATH folder ${base} ${folder})
    string(MAKE_C_IDENTIFIER "${target}_${folder}" key)
    list(APPEND keys ${key})
    list(APPEND files_${key} ${src})
  endforeach()
  list(REMOVE_DUPLICATES keys)
  foreach(key IN LISTS keys)
    list(LENGTH files_${key} n)
    if(n LESS 2)
      continue()
    endif()
    # As many units as the batch size needs, the files shared evenly between them.
    math(EXPR units "(${n} + ${batch} - 1) / ${batch}")
    set(i 0)
    foreach(src IN LISTS files_${key})
      math(EXPR unit "${i} * ${units} / ${n}")
      set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${key}_${unit})
      math(EXPR i "${i} + 1")
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
