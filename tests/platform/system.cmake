# Tests of the host framework and system layers.
kovalumo_add_gtest(webapi_layer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/webapi_test.cc
  LIBS webapi-QSX5)

kovalumo_add_gtest(system_layer_test NSS SOURCES ${CMAKE_CURRENT_LIST_DIR}/system_test.cc
  LIBS kovacore kovasdk kovacredentials)

# The system layer's reading of the process's identity, over scripted id calls.
kovalumo_add_gtest(credentials_read_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/credentials_read_test.cc
  ${KOVALUMO_FAKE_IDS} LIBS kova_system_support)
