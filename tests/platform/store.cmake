# Tests of the bookmark store layer.
kovalumo_add_gtest(store_layer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_test.cc
  LIBS kovalumodb PkgConfig::SQLITE3)
