# The HTTP library, header-only, without TLS or compression: the host serves plain HTTP behind its
# front server, and every library a worker maps makes each of its per-call forks dearer. Debian's
# compiled library is built with both and pulls in their libraries, so scripts/setup fetches the
# whole header of the pinned Debian source package (cmake/cpp-httplib.version) into
# build/cpp-httplib instead.
set(KOVALUMO_HTTPLIB_DIR ${PROJECT_SOURCE_DIR}/build/cpp-httplib)
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/cpp-httplib.version pinned LIMIT_COUNT 1)
set(fetched "")
if(EXISTS ${KOVALUMO_HTTPLIB_DIR}/VERSION AND EXISTS ${KOVALUMO_HTTPLIB_DIR}/httplib.h)
  file(STRINGS ${KOVALUMO_HTTPLIB_DIR}/VERSION fetched LIMIT_COUNT 1)
endif()
if(NOT fetched STREQUAL pinned)
  message(FATAL_ERROR "cpp-httplib ${pinned} is not in ${KOVALUMO_HTTPLIB_DIR} "
                      "(found '${fetched}'): run scripts/setup")
endif()
# The header must be the upstream release the Debian version names.
string(REGEX MATCH "^[^+-]+" upstream "${pinned}")
file(STRINGS ${KOVALUMO_HTTPLIB_DIR}/httplib.h defined REGEX "^#define CPPHTTPLIB_VERSION ")
if(NOT defined STREQUAL "#define CPPHTTPLIB_VERSION \"${upstream}\"")
  message(FATAL_ERROR "${KOVALUMO_HTTPLIB_DIR}/httplib.h is not cpp-httplib ${upstream}: "
                      "${defined}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/cmake/cpp-httplib.version ${KOVALUMO_HTTPLIB_DIR}/VERSION)

# A system include: the library's own warnings are not ours to make errors of.
add_library(cpp_httplib INTERFACE)
target_include_directories(cpp_httplib SYSTEM INTERFACE ${KOVALUMO_HTTPLIB_DIR})
target_link_libraries(cpp_httplib INTERFACE Threads::Threads)
