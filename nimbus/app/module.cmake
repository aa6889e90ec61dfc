# The module initializer and API identifiers. Paths are relative to this folder.
kinly_library(NAME nimbus_module
  SRCS module_initializer.cc
  DEPS nimbus_futures nimbus_app)

kinly_test(NAME nimbus_module_initializer_test
  SRCS module_initializer_test.cc DEPS nimbus_module nimbus_runtime_test_support)
