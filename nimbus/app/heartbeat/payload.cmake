# The heartbeat payload and the payload operations over a heartbeat
# controller (HeartbeatPayloads), kept out of nimbus_app so that it needs
# neither the codecs nor Variant.
kinly_library(NAME nimbus_heartbeat_payload
  SRCS
    heartbeat/heartbeat_payload.cc
    heartbeat/heartbeat_payload_handshake.cc
  DEPS nimbus_app nimbus_encoding nimbus_variant)

set(_nimbus_payload_test_deps nimbus_heartbeat_payload nimbus_app_test_support)
kinly_test(NAME nimbus_heartbeat_payload_test
  SRCS heartbeat/heartbeat_payload_test.cc DEPS ${_nimbus_payload_test_deps})
kinly_test(NAME nimbus_heartbeat_payload_handshake_test
  SRCS heartbeat/heartbeat_payload_handshake_test.cc
  DEPS ${_nimbus_payload_test_deps})
kinly_test(NAME nimbus_heartbeat_payload_concurrency_test
  SRCS heartbeat/heartbeat_payload_concurrency_test.cc
  DEPS ${_nimbus_payload_test_deps} CONCURRENCY)
