# The Debian packages, through CPack's DEB generator (scripts/package), one per component:
#   kovalumo-bookmark         (this architecture, Multi-Arch: same) the programs and libraries
#   kovalumo-bookmark-common  (all, Multi-Arch: foreign) what both architectures share, with the
#                             maintainer scripts of the account, the store folder and the unit
# The common one comes from the build of the machine's own architecture
# (KOVALUMO_PACKAGE_COMMON). Dependencies come from the binaries (dpkg-shlibdeps).
find_program(DPKG_ARCHITECTURE dpkg-architecture)
if(NOT DPKG_ARCHITECTURE OR NOT CMAKE_LIBRARY_ARCHITECTURE)
  return()
endif()
execute_process(COMMAND ${DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                OUTPUT_VARIABLE KOVALUMO_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
option(KOVALUMO_PACKAGE_COMMON "Make kovalumo-bookmark-common as well" ON)

set(KOVALUMO_PACKAGE kovalumo-bookmark)
set(KOVALUMO_MAINTAINER "KOVA.Lumo.Bookmark packaging <packaging@kovalumo.example>")
set(KOVALUMO_COPYRIGHT "2026 the owner of the KOVA.Lumo.Bookmark project")
set(KOVALUMO_TMPFILES ${CMAKE_INSTALL_PREFIX}/lib/tmpfiles.d/kovalumo-bookmark.conf)
get_filename_component(site_name ${KOVALUMO_NGINX_SITE_FILE} NAME)
set(KOVALUMO_NGINX_SITE_LINK ${CMAKE_INSTALL_FULL_SYSCONFDIR}/nginx/sites-enabled/${site_name})
# The store's tool follows lumo-host: both come from the same architecture's package.
set(KOVALUMO_ALTERNATIVE_SLAVES "")
if(TARGET kovalumo-store)
  set(KOVALUMO_ALTERNATIVE_SLAVES " \\\n    --slave ${CMAKE_INSTALL_FULL_BINDIR}/kovalumo-store kovalumo-store \\\n    ${CMAKE_INSTALL_PREFIX}/${KOVALUMO_INSTALL_BINDIR}/kovalumo-store")
endif()

set(debian ${CMAKE_CURRENT_BINARY_DIR}/debian)
set(components host common)
set(host_scripts postinst prerm)
set(common_scripts postinst prerm postrm)
foreach(component ${components})
  set(control_extra "")
  foreach(script ${${component}_scripts})
    configure_file(debian/${component}/${script}.in ${debian}/${component}/${script} @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                   GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    list(APPEND control_extra ${debian}/${component}/${script})
  endforeach()
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA ${control_extra})
endforeach()
# dpkg takes a package's conffiles from its own list; the common package's are these.
file(WRITE ${debian}/common/conffiles
     "${KOVALUMO_ENVIRONMENT_FILE}\n${KOVALUMO_NGINX_SITE_FILE}\n${KOVALUMO_PAM_FILE}\n")
list(APPEND CPACK_DEBIAN_COMMON_PACKAGE_CONTROL_EXTRA ${debian}/common/conffiles)

# /usr/share/doc/PACKAGE of each: the copyright file and the changelog, compressed reproducibly
# so that both architectures' packages hold the same bytes.
configure_file(debian/copyright.in ${debian}/copyright @ONLY)
configure_file(debian/changelog.in ${debian}/changelog @ONLY)
# Each release raises the project's version and says what it brings in an entry of its own.
file(STRINGS ${debian}/changelog newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^${KOVALUMO_PACKAGE} \\(${KOVALUMO_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog.in begins with '${newest}', not an entry for "
                      "version ${KOVALUMO_VERSION} of project() in CMakeLists.txt")
endif()
add_custom_command(OUTPUT ${debian}/changelog.gz
                   COMMAND gzip -9nc ${debian}/changelog > ${debian}/changelog.gz
                   DEPENDS ${debian}/changelog VERBATIM)
add_custom_target(debian-changelog ALL DEPENDS ${debian}/changelog.gz)
install(FILES ${debian}/copyright ${debian}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${KOVALUMO_PACKAGE} COMPONENT host)
install(FILES ${debian}/copyright ${debian}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${KOVALUMO_PACKAGE}-common COMPONENT common)
# What lintian says of each that is so by design, each with its reason.
install(FILES debian/host/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME ${KOVALUMO_PACKAGE} COMPONENT host)
install(FILES debian/common/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME ${KOVALUMO_PACKAGE}-common COMPONENT common)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL host)
if(KOVALUMO_PACKAGE_COMMON)
  list(APPEND CPACK_COMPONENTS_ALL common)
endif()
set(CPACK_PACKAGE_NAME ${KOVALUMO_PACKAGE})
set(CPACK_PACKAGE_VERSION ${KOVALUMO_VERSION})
set(CPACK_PACKAGE_CONTACT "${KOVALUMO_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_SOURCE_DIR}/build/package)
# Stripped afterwards, as Debian strips, with the debug symbols into a package of their own.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_HOST_PACKAGE_NAME ${KOVALUMO_PACKAGE})
set(CPACK_DEBIAN_HOST_PACKAGE_ARCHITECTURE ${KOVALUMO_DEB_ARCH})
set(CPACK_DEBIAN_HOST_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_PREFIX}/${KOVALUMO_INSTALL_LIBDIR})
# PAM's library by hand: the sign-in processes load it (dlopen), so no binary records it for
# dpkg-shlibdeps to find. They use only functions that every libpam.so.0 has.
set(CPACK_DEBIAN_HOST_PACKAGE_DEPENDS
    "${KOVALUMO_PACKAGE}-common (= ${KOVALUMO_VERSION}), libpam0g")
set(CPACK_DEBIAN_HOST_DESCRIPTION "bookmark module KOVA.Lumo.Bookmark, its platform and lumo-host
The web-API module KOVA.Lumo.Bookmark.so (saved searches of each user, kept
in a store that belongs to the service account ${KOVALUMO_ACCOUNT}), the platform
libraries it links against and the host lumo-host that loads and serves it,
with the headers and pkg-config files for building another module. The
packages of several architectures install side by side; lumo-host is then an
alternative.")

set(CPACK_DEBIAN_COMMON_PACKAGE_NAME ${KOVALUMO_PACKAGE}-common)
set(CPACK_DEBIAN_COMMON_PACKAGE_ARCHITECTURE all)
# useradd (passwd), deb-systemd-helper and deb-systemd-invoke (init-system-helpers).
set(CPACK_DEBIAN_COMMON_PACKAGE_DEPENDS "passwd, init-system-helpers (>= 1.54~)")
# Up to 1.0.0 each architecture's package held the files that are now this package's (the unit,
# the settings file, the site, the page, the man pages): they move here in one step of apt.
set(KOVALUMO_FILES_MOVED_BEFORE 1.1.0~)
set(CPACK_DEBIAN_COMMON_PACKAGE_REPLACES "${KOVALUMO_PACKAGE} (<< ${KOVALUMO_FILES_MOVED_BEFORE})")
set(CPACK_DEBIAN_COMMON_PACKAGE_BREAKS "${KOVALUMO_PACKAGE} (<< ${KOVALUMO_FILES_MOVED_BEFORE})")
# Recommended once, here: a package of all architectures names the machine's own nginx.
set(CPACK_DEBIAN_COMMON_PACKAGE_RECOMMENDS "nginx, systemd | system-log-daemon")
set(CPACK_DEBIAN_COMMON_DESCRIPTION "files of KOVA.Lumo.Bookmark that every architecture shares
The service unit kovalumo-bookmark.service, its environment file, the nginx
site in front of it, the saved searches page, the man page of lumo-host, and
the maintainer scripts that make the service account ${KOVALUMO_ACCOUNT}, its store
folder and the sessions file. The packages kovalumo-bookmark of each
architecture depend on it.")
# Multi-Arch, stripping and the debug symbols' package: debian/finish_debs.sh.
set(CPACK_KOVALUMO_FINISH_DEBS ${CMAKE_CURRENT_SOURCE_DIR}/debian/finish_debs.sh)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/debian/finish_debs.cmake)
include(CPack)
