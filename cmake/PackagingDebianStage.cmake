# Run by cpack on the staged files of the Debian packages (one folder per component), before it
# packs them, doing what Debian's own build tools do:
# - the manual pages are compressed (gzip -9n: no name, no time stamp);
# - the static archives lose their debug data (strip --strip-debug, deterministic);
# - every ELF file of a component with a -dbgsym package is split: its debug data go to
#   usr/lib/debug/.build-id/XX/YYYY.debug in the component <name>_dbgsym, the file is stripped
#   and names its debug file (--add-gnu-debuglink).
set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed ERROR_VARIABLE error)
  if(failed)
    message(FATAL_ERROR "${ARGN}: ${error}")
  endif()
endfunction()

file(GLOB_RECURSE files LIST_DIRECTORIES false "${stage}/*")
foreach(file IN LISTS files)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  if(file MATCHES "/share/man/man[1-9]/[^/]+\\.[1-9]$")
    run(gzip -9nf "${file}")
  elseif(file MATCHES "\\.a$")
    run("${CPACK_QORNETALM_STRIP}" --strip-debug --remove-section=.comment --remove-section=.note
        --enable-deterministic-archives "${file}")
  endif()
endforeach()

foreach(component IN LISTS CPACK_QORNETALM_DBGSYM_COMPONENTS)
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${stage}/${component}/*")
  foreach(file IN LISTS files)
    if(IS_SYMLINK "${file}" OR file MATCHES "\\.a$")
      continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
      continue()
    endif()
    execute_process(COMMAND "${CPACK_QORNETALM_READELF}" -n "${file}" OUTPUT_VARIABLE notes)
    if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
      message(FATAL_ERROR "${file} has no build id: its debug file cannot be named")
    endif()
    set(debug "${stage}/${component}_dbgsym/usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
    get_filename_component(folder "${debug}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    run("${CPACK_QORNETALM_OBJCOPY}" --only-keep-debug --compress-debug-sections "${file}" "${debug}")
    file(CHMOD "${debug}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    run("${CPACK_QORNETALM_OBJCOPY}" --strip-unneeded --remove-section=.comment --remove-section=.note "${file}")
    run("${CPACK_QORNETALM_OBJCOPY}" "--add-gnu-debuglink=${debug}" "${file}")
  endforeach()
endforeach()
