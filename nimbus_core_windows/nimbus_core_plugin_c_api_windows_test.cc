// The core bridge's exported registration function is a C boundary that the
// host calls: no C++ exception may leave it. The only ones it can meet come
// from allocation, so this program's operator new can be told to fail once,
// which raises one inside the call.

#include <atomic>
#include <cstdlib>
#include <new>

#include "flutter/dart_project.h"
#include "flutter/flutter_engine.h"
#include "gtest/gtest.h"
#include "nimbus_core_windows/nimbus_core_plugin_c_api.h"

namespace {

std::atomic<bool> g_fail_next_allocation{false};

}  // namespace

// The library's operator delete gives memory back with free, as its own
// operator new takes it with malloc.
void* operator new(std::size_t size) {
  if (g_fail_next_allocation.exchange(false)) throw std::bad_alloc();
  if (void* memory = std::malloc(size != 0 ? size : 1)) return memory;
  throw std::bad_alloc();
}

namespace {

TEST(NimbusCorePluginCApiTest, AFailedAllocationInsideRegistrationStaysInside) {
  flutter::DartProject project(L"data");
  flutter::FlutterEngine engine(project);
  ASSERT_TRUE(engine.Run());
  FlutterDesktopPluginRegistrarRef registrar = engine.GetRegistrarForPlugin("NimbusCorePluginCApi");
  ASSERT_NE(registrar, nullptr);

  bool escaped = false;
  g_fail_next_allocation = true;
  try {
    NimbusCorePluginCApiRegisterWithRegistrar(registrar);
  } catch (...) {
    escaped = true;
  }
  const bool allocation_failed_inside = !g_fail_next_allocation.exchange(false);
  EXPECT_TRUE(allocation_failed_inside);
  EXPECT_FALSE(escaped);

  // The host goes on: a later registration on the same engine works.
  try {
    NimbusCorePluginCApiRegisterWithRegistrar(engine.GetRegistrarForPlugin("NimbusCorePluginCApi2"));
  } catch (...) {
    ADD_FAILURE() << "an exception left the registration function";
  }
}

}  // namespace
