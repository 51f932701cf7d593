# Run by CPack on the staged tree before the package is made: adds
# README.Debian (the setup steps for the Debian paths, only in the package),
# then compresses every document larger than 4 KiB with gzip -9n, as Debian
# policy asks (the copyright file stays as it is), and the example
# configuration whatever its size, so that its name does not change as it
# grows.
set(docdir "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/doc/moxt")
file(COPY "${CPACK_MOXT_README_DEBIAN}" DESTINATION "${docdir}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(GLOB_RECURSE docs "${docdir}/*")
foreach(doc IN LISTS docs)
  get_filename_component(name "${doc}" NAME)
  if(name STREQUAL "copyright" OR name MATCHES "\\.gz$" OR IS_SYMLINK "${doc}")
    continue()
  endif()
  file(SIZE "${doc}" size)
  if(size GREATER 4096 OR name STREQUAL "TIC.CFG")
    execute_process(COMMAND gzip -9n "${doc}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "gzip failed on ${doc}")
    endif()
  endif()
endforeach()
