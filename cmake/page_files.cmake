# The page's files as web/page_files.txt lists them, read at configure time:
#   KOVALUMO_PAGE_FILES       the files' paths in the source tree, for installing them
# and kovalumo_page_files_header(OUTPUT) writes them as a C++ table (kovalumo::host::kPageFiles)
# with the texts the help prints.
set(KOVALUMO_PAGE_LIST "${PROJECT_SOURCE_DIR}/web/page_files.txt")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KOVALUMO_PAGE_LIST}")
file(STRINGS "${KOVALUMO_PAGE_LIST}" kovalumo_page_lines REGEX "^[^#]")

set(KOVALUMO_PAGE_FILES "")
set(kovalumo_page_rows "")
set(kovalumo_page_names "")
set(kovalumo_page_paths "")
foreach(line IN LISTS kovalumo_page_lines)
  if(NOT line MATCHES "^(/[^ ]*) +([^ /]+) +(.+)$")
    message(FATAL_ERROR "${KOVALUMO_PAGE_LIST}: not PATH FILE TYPE: ${line}")
  endif()
  list(APPEND KOVALUMO_PAGE_FILES "${PROJECT_SOURCE_DIR}/web/${CMAKE_MATCH_2}")
  string(APPEND kovalumo_page_rows
         "    {\"${CMAKE_MATCH_1}\", \"${CMAKE_MATCH_2}\", \"${CMAKE_MATCH_3}\"},\n")
  list(APPEND kovalumo_page_names "${CMAKE_MATCH_2}")
  list(APPEND kovalumo_page_paths "${CMAKE_MATCH_1}")
endforeach()
list(JOIN kovalumo_page_names ", " KOVALUMO_PAGE_NAMES)
list(JOIN kovalumo_page_paths ", " KOVALUMO_PAGE_PATHS)

function(kovalumo_page_files_header output)
  set(KOVALUMO_PAGE_ROWS "${kovalumo_page_rows}")
  configure_file("${PROJECT_SOURCE_DIR}/host/http/page_files.h.in" "${output}" @ONLY)
endfunction()
