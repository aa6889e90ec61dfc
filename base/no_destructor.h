// A process-wide object that is never destroyed.
//
//   Mutex& RegistryMutex() {
//     static NoDestructor<Mutex> mutex(Mutex::kModeRecursive);
//     return *mutex;
//   }
//
// The object is built in place on first use (thread-safe, as every
// function-local static) and its destructor never runs, so it stays usable
// from other static destructors and from threads still running at exit.
// Use it only as a function-local or namespace-scope static.
#ifndef BASE_NO_DESTRUCTOR_H_
#define BASE_NO_DESTRUCTOR_H_

#include <new>
#include <utility>

namespace kinly {

template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  // Deliberately leaves the object alive.
  ~NoDestructor() = default;

  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T& operator*() { return *get(); }
  const T& operator*() const { return *get(); }
  T* operator->() { return get(); }
  const T* operator->() const { return get(); }
  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace kinly

#endif  // BASE_NO_DESTRUCTOR_H_
