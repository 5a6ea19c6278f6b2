# Run by cpack on the staged files of the Windows zip archive: the stand-in data client moves
# from bin/ to standin/, so that unpacking the archive's bin/ beside a plant's programs never
# puts it in the place of the plant's real QorClientD.dll.
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
list(FILTER files INCLUDE REGEX "/bin/QorClientD\\.dll$")
if(NOT files)
  message(FATAL_ERROR "the stand-in bin/QorClientD.dll is not among the staged files")
endif()
foreach(dll IN LISTS files)
  get_filename_component(bin "${dll}" DIRECTORY)
  get_filename_component(top "${bin}" DIRECTORY)
  file(MAKE_DIRECTORY "${top}/standin")
  file(RENAME "${dll}" "${top}/standin/QorClientD.dll")
endforeach()
