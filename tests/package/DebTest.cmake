# The Debian package, unpacked into a scratch root and run from there. Included from the top
# level after python/ and the packaging (cmake/Deb.cmake), which it needs. Of the optimised build
# with the Python module (a sanitized program is no package to ship); dpkg-deb and
# dpkg-shlibdeps come from Debian's dpkg and dpkg-dev.
find_program(MESHFILL_DPKG_DEB dpkg-deb)
find_program(MESHFILL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT MESHFILL_SANITIZE AND TARGET meshfill_python AND MESHFILL_DPKG_DEB AND
   MESHFILL_DPKG_SHLIBDEPS)
  add_test(NAME package_deb
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/deb-test.sh ${CMAKE_BINARY_DIR}
      ${CMAKE_BINARY_DIR}/test-output/package-deb)
  set_tests_properties(package_deb PROPERTIES TIMEOUT 600)
elseif(NOT MESHFILL_SANITIZE)
  message(STATUS "meshfill: the Debian package's test needs the Python module, dpkg-deb and "
                 "dpkg-shlibdeps (Debian: dpkg-dev)")
endif()
