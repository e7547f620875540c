# The HTTP library, header-only, without TLS or compression: the tests' HTTP client (the host reads
# and answers HTTP itself). Debian's
# compiled library is built with both and pulls in their libraries, so scripts/setup fetches the
# whole header of Debian's source package of the pinned upstream version
# (cmake/cpp-httplib.version, any Debian revision) into build/cpp-httplib instead; configuring
# fetches it again when it is missing (after "rm -rf build") or of another version.
set(KOVALUMO_HTTPLIB_DIR ${PROJECT_SOURCE_DIR}/build/cpp-httplib)
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/cpp-httplib.version upstream LIMIT_COUNT 1)

# The upstream version of the fetched Debian version ("0.11.4+ds-1+deb12u1" is "0.11.4").
function(httplib_fetched_upstream out)
  set(fetched "")
  if(EXISTS ${KOVALUMO_HTTPLIB_DIR}/VERSION AND EXISTS ${KOVALUMO_HTTPLIB_DIR}/httplib.h)
    file(STRINGS ${KOVALUMO_HTTPLIB_DIR}/VERSION fetched LIMIT_COUNT 1)
    string(REGEX REPLACE "^([0-9]+:)?([^-]+)-[^-]+$" "\\2" fetched "${fetched}")
    string(REGEX REPLACE "\\+ds[0-9]*$" "" fetched "${fetched}")
  endif()
  set(${out} "${fetched}" PARENT_SCOPE)
endfunction()

httplib_fetched_upstream(fetched)
if(NOT fetched STREQUAL upstream)
  message(STATUS "Fetching cpp-httplib ${upstream} (scripts/setup httplib)")
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/setup httplib RESULT_VARIABLE status
                  OUTPUT_QUIET)
  httplib_fetched_upstream(fetched)
  if(NOT status EQUAL 0 OR NOT fetched STREQUAL upstream)
    message(FATAL_ERROR "cpp-httplib ${upstream} is not in ${KOVALUMO_HTTPLIB_DIR} "
                        "(found '${fetched}') and scripts/setup httplib could not fetch it")
  endif()
endif()
# The header must be the upstream release the Debian version names.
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
