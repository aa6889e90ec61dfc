// The calling thread's COM apartment for as long as an object lives (Windows
// only): a single-threaded apartment, as plugins that use COM from the
// platform thread expect. COM is uninitialized when the object goes, and only
// when its initialization succeeded (a thread already in another apartment
// keeps that one untouched). kinly.exe's entry point holds one around the
// window, so the window and its plugins are gone before the apartment ends,
// on every path.

#ifndef RUNNER_COM_APARTMENT_H_
#define RUNNER_COM_APARTMENT_H_

#include <objbase.h>

namespace kinly {

class ScopedComApartment {
 public:
  ScopedComApartment() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ScopedComApartment() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ScopedComApartment(const ScopedComApartment&) = delete;
  ScopedComApartment& operator=(const ScopedComApartment&) = delete;

  // S_OK (a new apartment), S_FALSE (the thread was in one already) or the
  // failure, such as RPC_E_CHANGED_MODE for a multithreaded thread.
  HRESULT result() const { return result_; }

 private:
  const HRESULT result_;
};

}  // namespace kinly

#endif  // RUNNER_COM_APARTMENT_H_
