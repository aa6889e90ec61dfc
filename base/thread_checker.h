// Checks that an object is used on the one thread it belongs to.
//
// A class whose operations must all run on one thread (the platform thread,
// for the embedding, the engine and the plugins) keeps a checker and starts
// each public operation with the check:
//
//   class Channel {
//    public:
//     void Send(...) {
//       KINLY_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
//       ...
//     }
//    private:
//     kinly::ThreadChecker thread_checker_;
//   };
//
// The checker belongs to the thread that constructed it. When checks are on,
// a check on any other thread writes one line to standard error,
//
//   <file>:<line>: called on thread <id>, but the object belongs to thread <id>
//
// (the file and line of the check, the ids the operating system gives the
// two threads), hands the same line to the program's fatal-message reporter
// when it has one (see below), and aborts the process. When checks are off the macro
// compiles to nothing.
//
// Checks are on in builds without NDEBUG (Debug builds) and in builds that
// define KINLY_DCHECKS (CMake option KINLY_DCHECKS=ON). A check costs one
// comparison of thread ids. The checker itself is the same in every build, so
// the layout of a class does not depend on the setting.
//
// Thread safety: every member may be called from any thread; that is the
// point of it.

#ifndef BASE_THREAD_CHECKER_H_
#define BASE_THREAD_CHECKER_H_

#include <cstdint>

#if !defined(NDEBUG) || defined(KINLY_DCHECKS)
#define KINLY_DCHECK_IS_ON() 1
#else
#define KINLY_DCHECK_IS_ON() 0
#endif

namespace kinly {

// The operating system's id of the calling thread (a Windows thread id, a
// Linux thread id): unique among the threads that are alive, and possibly
// reused once a thread has ended.
uint64_t CurrentThreadId();

// The name of the function a Windows program exports so that a fatal message
// of any of its modules (each carries its own copy of this code) reaches its
// own diagnostics, e.g. its log file, and not only standard error, which a
// GUI program started from the Start menu does not have:
//
//   extern "C" __declspec(dllexport) void KinlyReportFatalMessage(const char* line);
//
// Called on the failing thread just before it aborts; `line` is UTF-8 without
// a line feed.
inline constexpr char kFatalMessageReporterName[] = "KinlyReportFatalMessage";

// Hands `line` to the program's reporter, if the program exports one
// (Windows); nothing elsewhere.
void ReportFatalMessageToProgram(const char* line);

class ThreadChecker {
 public:
  // Belongs to the calling thread.
  ThreadChecker() : owner_(CurrentThreadId()) {}

  ThreadChecker(const ThreadChecker&) = delete;
  ThreadChecker& operator=(const ThreadChecker&) = delete;

  // True on the thread the checker belongs to.
  bool CalledOnValidThread() const { return CurrentThreadId() == owner_; }

  // On any other thread than its own: writes the line above, naming `file`
  // and `line`, to standard error and aborts. Use it through the macro below,
  // which leaves it out when checks are off.
  void CheckCalledOnValidThread(const char* file, int line) const;

 private:
  const uint64_t owner_;
};

}  // namespace kinly

#if KINLY_DCHECK_IS_ON()
#define KINLY_DCHECK_CALLED_ON_VALID_THREAD(checker) \
  (checker).CheckCalledOnValidThread(__FILE__, __LINE__)
#else
#define KINLY_DCHECK_CALLED_ON_VALID_THREAD(checker) static_cast<void>(0)
#endif

#endif  // BASE_THREAD_CHECKER_H_
