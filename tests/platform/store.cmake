# Tests of the bookmark store layer.
kovalumo_add_gtest(store_layer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_test.cc
  LIBS kovalumodb kovacore PkgConfig::SQLITE3)

# kovalumo-store run as a child process, as root under the tests' user database.
kovalumo_add_gtest(store_tool_test NSS SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_tool_test.cc
  LIBS kovalumodb kovalumo_host_process PkgConfig::JSONCPP PkgConfig::SQLITE3)
add_dependencies(store_tool_test kovalumo-store)

# The journal kept with its database file wherever the folder goes, as root under the tests' user
# database: file systems of its own (tmpfs, ext4 on loop devices), crashes, the tool's answers.
kovalumo_add_gtest(store_journal_test NSS SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_journal_test.cc
  LIBS kovalumodb kovalumo_host_process PkgConfig::JSONCPP PkgConfig::SQLITE3)
add_dependencies(store_journal_test kovalumo-store)
# The man page the help test reads (packaging/ writes it).
target_compile_definitions(store_tool_test PRIVATE
  KOVALUMO_STORE_MAN_PAGE="${PROJECT_BINARY_DIR}/packaging/kovalumo-store.1.gz")
add_dependencies(store_tool_test kovalumo-store-man)

# How kovalumo-store reads the service's settings, in the tool's own code.
kovalumo_add_gtest(store_settings_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_settings_test.cc
  LIBS kovalumo_store_tool)

# Opens that meet the check of a start of the store, built from the store's code to take its open
# lock as an opener does.
kovalumo_add_gtest(store_start_check_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_start_check_test.cc
  LIBS kovalumodb_objects PkgConfig::SQLITE3)
