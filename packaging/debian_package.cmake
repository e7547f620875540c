# The Debian package, one per architecture, through CPack's DEB generator (scripts/package).
# Its dependencies come from the binaries (dpkg-shlibdeps); its maintainer scripts make the
# service account and the store folder.
find_program(DPKG_ARCHITECTURE dpkg-architecture)
if(NOT DPKG_ARCHITECTURE OR NOT CMAKE_LIBRARY_ARCHITECTURE)
  return()
endif()
execute_process(COMMAND ${DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                OUTPUT_VARIABLE KOVALUMO_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)

set(KOVALUMO_PACKAGE kovalumo-bookmark)
# The store's tool follows lumo-host: both come from the same architecture's package.
set(KOVALUMO_ALTERNATIVE_SLAVES "")
if(TARGET kovalumo-store)
  set(KOVALUMO_ALTERNATIVE_SLAVES " \\\n    --slave ${CMAKE_INSTALL_FULL_BINDIR}/kovalumo-store kovalumo-store \\\n    ${CMAKE_INSTALL_PREFIX}/${KOVALUMO_INSTALL_BINDIR}/kovalumo-store")
endif()
set(maintainer_scripts postinst prerm postrm)
foreach(script ${maintainer_scripts})
  configure_file(debian/${script}.in debian/${script} @ONLY FILE_PERMISSIONS
                 OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
configure_file(debian/conffiles.in debian/conffiles @ONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KOVALUMO_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "KOVA.Lumo.Bookmark maintainers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bookmark module KOVA.Lumo.Bookmark, its platform layers and lumo-host")
set(CPACK_PACKAGE_DESCRIPTION "The web-API module KOVA.Lumo.Bookmark.so (saved searches of each user, kept in a store that belongs to the service account ${KOVALUMO_ACCOUNT}), the platform libraries it links against, the host lumo-host that loads and serves it, the service unit and the headers and pkg-config files for building another module.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_SOURCE_DIR}/build/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${KOVALUMO_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_PREFIX}/${KOVALUMO_INSTALL_LIBDIR})
# useradd, install, update-alternatives: passwd, coreutils and dpkg are always there.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "nginx, systemd | system-log-daemon")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_BINARY_DIR}/debian/postinst ${CMAKE_CURRENT_BINARY_DIR}/debian/prerm
    ${CMAKE_CURRENT_BINARY_DIR}/debian/postrm ${CMAKE_CURRENT_BINARY_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/debian/multi_arch.cmake)
include(CPack)
