# Variant and its JSON and FlexBuffers conversions.
kinly_library(NAME nimbus_variant
  SRCS
    variant.cc
    variant_flexbuffers.cc
    variant_json.cc
  DEPS flatbuffers::flatbuffers nimbus_runtime_core)

kinly_test(NAME nimbus_runtime_variant_test SRCS variant_test.cc DEPS nimbus_variant nimbus_runtime_test_support)
kinly_test(NAME nimbus_runtime_variant_json_test SRCS variant_json_test.cc DEPS nimbus_variant nimbus_runtime_test_support)
kinly_test(NAME nimbus_runtime_variant_flexbuffers_test SRCS variant_flexbuffers_test.cc DEPS nimbus_variant nimbus_runtime_test_support)
