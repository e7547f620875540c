# Tests of the bookmark store layer.
kovalumo_add_gtest(store_layer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_test.cc
  LIBS kovalumodb PkgConfig::SQLITE3)

# kovalumo-store run as a child process, as root under the tests' user database.
kovalumo_add_gtest(store_tool_test NSS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_tool_test.cc ${CMAKE_SOURCE_DIR}/tests/host/host_process.cc
  LIBS kovalumodb)
target_include_directories(store_tool_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/host)
add_dependencies(store_tool_test kovalumo-store)
