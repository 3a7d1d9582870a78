# Run by `cmake --install` (and CPack): writes tessorin.pc for the prefix being
# installed to. Folders given relative stand under ${prefix}.
foreach(dir LIBDIR INCLUDEDIR)
  if(NOT IS_ABSOLUTE "${TESSORIN_PC_${dir}}")
    set(TESSORIN_PC_${dir} "\${prefix}/${TESSORIN_PC_${dir}}")
  endif()
endforeach()
set(TESSORIN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
# One staging folder per destination, so that two installs at once do not share a file.
string(MD5 staging "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(staging "${TESSORIN_PC_STAGING}/${staging}")
configure_file("${TESSORIN_PC_TEMPLATE}" "${staging}/tessorin.pc" @ONLY)
if(IS_ABSOLUTE "${TESSORIN_PC_DESTINATION}")
  set(destination "${TESSORIN_PC_DESTINATION}")
else()
  set(destination "${CMAKE_INSTALL_PREFIX}/${TESSORIN_PC_DESTINATION}")
endif()
# file(INSTALL) adds DESTDIR, says what it installed and records it in the manifest.
file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${staging}/tessorin.pc")
