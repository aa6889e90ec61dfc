// Lock rules that the compiler checks.
//
// Under clang with -Wthread-safety these macros tell the analysis which
// member a lock guards and which functions take, release or need a lock; a
// read or write of a guarded member without its lock held is then a compile
// error in the build that checks it. Other compilers see nothing. Every
// component uses these (the Nimbus runtime, the stand-in engine, the client
// wrapper); base/std_mutex.h has locks for plain standard-library mutexes
// (`kinly::StdMutex`), nimbus/runtime/mutex.h the runtime's kernel-object
// locks (`nimbus::Mutex`).
//
//   class Counter {
//     kinly::StdMutex mutex_;
//     int value_ GUARDED_BY(mutex_) = 0;
//     void BumpLocked() REQUIRES(mutex_);
//   };
#ifndef BASE_THREAD_ANNOTATIONS_H_
#define BASE_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define KINLY_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KINLY_THREAD_ANNOTATION(x)
#endif

// A type that is a lock ("mutex") or a guard that holds one for its scope.
#define CAPABILITY(x) KINLY_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY KINLY_THREAD_ANNOTATION(scoped_lockable)

// The member may be used only with lock `x` held (PT_: the pointed-to data).
#define GUARDED_BY(x) KINLY_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) KINLY_THREAD_ANNOTATION(pt_guarded_by(x))

// Lock order.
#define ACQUIRED_BEFORE(...) KINLY_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) KINLY_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// The caller must hold (REQUIRES) or must not hold (EXCLUDES) the locks.
#define REQUIRES(...) KINLY_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) KINLY_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// The function takes or releases the locks (none named: the object itself).
#define ACQUIRE(...) KINLY_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KINLY_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KINLY_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// The function returns a reference to lock `x`.
#define RETURN_CAPABILITY(x) KINLY_THREAD_ANNOTATION(lock_returned(x))

// The function checks at run time that the lock is held.
#define ASSERT_CAPABILITY(x) KINLY_THREAD_ANNOTATION(assert_capability(x))

// Turns the analysis off for one function whose locking it cannot follow;
// say why beside each use.
#define NO_THREAD_SAFETY_ANALYSIS KINLY_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // BASE_THREAD_ANNOTATIONS_H_
