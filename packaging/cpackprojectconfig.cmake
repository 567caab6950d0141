# Read by cpack at packaging time, when the staging tree is known: the
# package's own libraries are private dependencies of its programs.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
        "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_THERMIVEX_LIBDIR}")
endif()
