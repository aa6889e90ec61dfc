# Runtime core: platform seam, logging, locks, filesystem and text utilities,
# cleanup registry, callback module and scheduler.
kinly_library(NAME nimbus_runtime_core
  SRCS
    callback.cc
    cleanup_registry.cc
    filesystem.cc
    log.cc
    mutex.cc
    scheduler.cc
    semaphore.cc
    worker_pool.cc
  WINDOWS_SRCS file_system_windows.cc platform_windows.cc
  POSIX_SRCS file_system_posix.cc platform_posix.cc
  DEPS kinly_base Threads::Threads
  WINDOWS_DEPS shell32 ole32 uuid)

# Test support: the log capture every Nimbus test suite uses, and a file
# system that fails on purpose.
kinly_library(NAME nimbus_runtime_test_support
  SRCS fault_injecting_file_system.cc log_capture_test_support.cc
  DEPS nimbus_runtime_core)

kinly_test(NAME nimbus_runtime_log_test SRCS log_test.cc DEPS nimbus_runtime_core)
kinly_test(NAME nimbus_runtime_log_abort_posix_test SRCS log_abort_posix_test.cc
  DEPS nimbus_runtime_core POSIX_ONLY)
kinly_test(NAME nimbus_runtime_filesystem_test SRCS filesystem_test.cc DEPS nimbus_runtime_core)
# Under TSan: a non-recursive Mutex given back by another thread (the kernel
# semaphore's documented property, used by no caller) is, to TSan's lock model,
# an unlock by the wrong thread.
kinly_test(NAME nimbus_runtime_sync_concurrency_test SRCS sync_concurrency_test.cc
  DEPS nimbus_runtime_core CONCURRENCY
  NOT_UNDER_TSAN_CASES MutexTest.NonRecursiveMutexIsReleasedByAnyThread)
kinly_test(NAME nimbus_runtime_cleanup_registry_test SRCS cleanup_registry_test.cc
  DEPS nimbus_runtime_core)
kinly_test(NAME nimbus_runtime_callback_concurrency_test SRCS callback_concurrency_test.cc
  DEPS nimbus_runtime_core nimbus_runtime_test_support CONCURRENCY)
kinly_test(NAME nimbus_runtime_scheduler_concurrency_test SRCS scheduler_concurrency_test.cc
  DEPS nimbus_runtime_core CONCURRENCY)
kinly_test(NAME nimbus_runtime_worker_pool_concurrency_test SRCS worker_pool_concurrency_test.cc
  DEPS nimbus_runtime_core CONCURRENCY)
