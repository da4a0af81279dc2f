# Read by cpack before it makes a cross-built .deb: the package depends on
# the C library version the program needs, as dpkg-shlibdeps would say for a
# native build. That is the newest GLIBC_x.y its references name; Debian's
# libc6 provides each GLIBC_x.y from version x.y on.
if(CPACK_GENERATOR STREQUAL "DEB")
  execute_process(COMMAND ${CPACK_QUICKPICK_OBJDUMP} -p ${CPACK_QUICKPICK_PROGRAM}
    OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "GLIBC_[0-9]+\\.[0-9]+(\\.[0-9]+)?" references "${headers}")
  set(newest 0)
  foreach(reference IN LISTS references)
    string(REPLACE "GLIBC_" "" version ${reference})
    if(version VERSION_GREATER newest)
      set(newest ${version})
    endif()
  endforeach()
  if(newest VERSION_EQUAL 0)
    message(FATAL_ERROR "${CPACK_QUICKPICK_PROGRAM} names no C library version")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${newest})")
endif()
