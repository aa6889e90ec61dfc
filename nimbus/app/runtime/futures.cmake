# Futures: handles, the future API with its backings and proxies, the caller's
# Future, and the per-owner registry of future APIs.
kinly_library(NAME nimbus_futures
  SRCS
    future.cc
    future_api_interface.cc
    future_api_registry.cc
    future_backing.cc
    future_handle.cc
    future_proxy.cc
    reference_counted_future_impl.cc
  DEPS nimbus_runtime_core)

kinly_test(NAME nimbus_runtime_future_api_test
  SRCS reference_counted_future_impl_test.cc DEPS nimbus_futures nimbus_runtime_test_support)
kinly_test(NAME nimbus_runtime_future_test SRCS future_test.cc DEPS nimbus_futures nimbus_runtime_test_support)
kinly_test(NAME nimbus_runtime_future_proxy_test SRCS future_proxy_test.cc DEPS nimbus_futures nimbus_runtime_test_support)
kinly_test(NAME nimbus_runtime_future_api_registry_test
  SRCS future_api_registry_test.cc DEPS nimbus_futures nimbus_runtime_test_support)
kinly_test(NAME nimbus_runtime_future_concurrency_test
  SRCS future_concurrency_test.cc DEPS nimbus_futures nimbus_runtime_test_support CONCURRENCY)
