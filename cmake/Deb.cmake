# The Debian package (cpack in the build tree): meshfill_VERSION_amd64.deb with the program, the
# host library, the module, the Python package in the system interpreter's dist-packages, the
# manual page and the bash completion, under /usr. The CMake package, the headers and the core
# library (component "devel") stay out of it. Dependencies on the system's libraries come from
# dpkg-shlibdeps; those on Python and NumPy, which the extension loads without linking, are
# named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME meshfill)
set(CPACK_PACKAGE_VENDOR "the meshfill developers")
set(CPACK_PACKAGE_CONTACT "the meshfill developers <meshfill@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "random points inside closed polygon meshes: a program, a Python module and a host plug-in")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# One package of the components it takes.
set(CPACK_COMPONENTS_ALL Unspecified python)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
# The debug information stays in the build tree.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # meshfill_0.1.0_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Mesa's drivers draw the previews and voxelize on the GPU; without them those run on the CPU
# or say that OpenGL is missing.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgl1-mesa-dri, libegl-mesa0")
# The package's own host library, which the program and the module link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR}")
if(TARGET meshfill_python)
  # The extension is built for this interpreter's minor version.
  string(REPLACE "." ";" version "${MESHFILL_PYTHON_VERSION}")
  list(GET version 0 major)
  list(GET version 1 minor)
  math(EXPR next_minor "${minor} + 1")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "python3 (>= ${major}.${minor}), python3 (<< ${major}.${next_minor}), python3-numpy")
  # The interpreter writes the package's byte code beside it on the first import; it goes
  # with the package.
  configure_file("${PROJECT_SOURCE_DIR}/cmake/deb-prerm.in" "${CMAKE_BINARY_DIR}/cmake/deb/prerm"
    @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_BINARY_DIR}/cmake/deb/prerm")
endif()
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}/packages")
include(CPack)
