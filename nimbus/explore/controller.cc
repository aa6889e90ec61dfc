// The explorer's controller: logical threads, each a real thread that runs
// only while it holds the baton, and the controlled objects of
// base/explore_hooks.h.
//
// Every logical thread waits on its own condition variable until the
// controller makes it the current one, so exactly one runs at a time and
// the sanitizers see ordinary threads with their own stacks. At a scheduling
// point the running thread works out which threads could go on (a waiter
// whose object is free, whose notification came, whose deadline passed),
// asks the strategy, hands the baton over and waits for its turn.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/explore_hooks.h"
#include "nimbus/explore/explorer.h"
#include "nimbus/explore/strategies.h"
#include "nimbus/runtime/scheduler.h"
#include "nimbus/runtime/worker_pool.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define NIMBUS_EXPLORE_SANITIZER_CALLBACK 1
#endif

namespace kinly {
namespace explore {

struct SyncObject {
  enum class Kind { kMutex, kSemaphore } kind;
  bool recursive = false;
  std::thread::id owner;
  int64_t depth = 0;
  int32_t count = 0;
  int32_t maximum = 0;
};

struct CondObject {
  // Logical threads enqueued and not yet notified, in order.
  std::deque<int> waiters;
};

}  // namespace explore
}  // namespace kinly

namespace nimbus {
namespace explore {
namespace {

using kinly::explore::CondObject;
using kinly::explore::SyncObject;
using kinly::explore::WaitOutcome;

struct LogicalThread {
  int number = 0;
  bool pool = false;  // started by the worker pool
  bool finished = false;
  // What it waits for (none: it is at a scheduling point, runnable).
  SyncObject* object = nullptr;
  CondObject* cond = nullptr;
  bool notified = false;  // by `cond`
  int join = -1;
  bool quiesce = false;   // until no other thread can run
  bool sleeping = false;  // only the deadline ends the wait
  bool has_deadline = false;
  uint64_t deadline = 0;
  bool fail_wait = false;  // the end of the run lets the wait fail
  std::condition_variable turn;
  std::thread::id os_id;  // of the carrier running it
};

// The operating-system threads that carry logical threads, kept from run to
// run: starting a thread (with the sanitizer's bookkeeping) costs more than a
// whole run of a small scenario. A carrier runs one logical thread at a time
// and goes back to the idle list when it returns; one left parked by an
// abandoned run is simply never given back.
class Carriers {
 public:
  static Carriers& Get() {
    static auto* carriers = new Carriers;
    return *carriers;
  }

  // Runs `task` on an idle carrier (a new one when none is idle); returns
  // the carrier's thread id.
  std::thread::id Start(std::function<void()> task) {
    std::unique_lock<std::mutex> lock(mutex_);
    Carrier* carrier;
    if (idle_.empty()) {
      all_.push_back(std::make_unique<Carrier>());
      carrier = all_.back().get();
      carrier->thread = std::thread([this, carrier] { Loop(*carrier); });
      carrier->id = carrier->thread.get_id();
      carrier->thread.detach();
    } else {
      carrier = idle_.back();
      idle_.pop_back();
    }
    carrier->task = std::move(task);
    carrier->has_task = true;
    carrier->wake.notify_one();
    return carrier->id;
  }

 private:
  struct Carrier {
    std::thread thread;
    std::thread::id id;
    std::condition_variable wake;
    std::function<void()> task;
    bool has_task = false;
  };

  void Loop(Carrier& carrier) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      carrier.wake.wait(lock, [&carrier] { return carrier.has_task; });
      std::function<void()> task = std::move(carrier.task);
      carrier.has_task = false;
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
      idle_.push_back(&carrier);
    }
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<Carrier>> all_;
  std::vector<Carrier*> idle_;
};

class Run;
thread_local Run* t_run = nullptr;
thread_local LogicalThread* t_self = nullptr;

// Objects left behind by runs that could not end (a deadlock: their threads
// stay parked for the rest of the process).
std::mutex g_abandoned_mutex;
std::vector<std::unique_ptr<Run>>& Abandoned() {
  static auto* runs = new std::vector<std::unique_ptr<Run>>;
  return *runs;
}

std::string g_replay_prefix = "nimbus_explore_scenarios --replay";
Run* volatile g_active_run = nullptr;
std::string* volatile g_active_name = nullptr;
// The search so far, for the report of a run that ends the process.
volatile uint64_t g_active_schedules = 0;
std::chrono::steady_clock::time_point g_active_start;

bool Available(const SyncObject& object, std::thread::id self) {
  if (object.kind == SyncObject::Kind::kMutex) {
    return object.depth == 0 || (object.recursive && object.owner == self);
  }
  return object.count > 0;
}

void Take(SyncObject& object, std::thread::id self) {
  if (object.kind == SyncObject::Kind::kMutex) {
    object.owner = self;
    ++object.depth;
  } else {
    --object.count;
  }
}

class Run {
 public:
  Run(Chooser& chooser, uint64_t max_steps) : chooser_(chooser), max_steps_(max_steps) {}

  // On the driver: runs `body` as thread 0 to the end of the run. False when
  // the run was abandoned (its threads stay parked).
  bool Execute(const std::function<void()>& body) {
    std::unique_lock<std::mutex> lock(mutex_);
    LogicalThread& main = AddThread(false, [this, &body] {
      body();
      EndOfRun();
    });
    current_ = main.number;
    main.turn.notify_one();
    done_changed_.wait(lock, [this] { return done_; });
    if (abandoned_) return false;
    // Every carrier has let go of this run before it goes.
    done_changed_.wait(lock, [this] { return carried_ == 0; });
    return true;
  }

  // --- in the run, on the current thread ---

  void Yield() {
    std::unique_lock<std::mutex> lock(mutex_);
    Reschedule(lock);
  }

  WaitOutcome Wait(SyncObject* object, uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    LogicalThread& self = *t_self;
    self.object = object;
    SetDeadline(self, timeout_ms);
    Reschedule(lock);
    self.object = nullptr;
    self.has_deadline = false;
    if (self.fail_wait) {
      self.fail_wait = false;
      return WaitOutcome::kFailed;
    }
    const std::thread::id id = std::this_thread::get_id();
    if (Available(*object, id)) {
      Take(*object, id);
      return WaitOutcome::kSignaled;
    }
    return WaitOutcome::kTimeout;
  }

  void AfterRelease() { Yield(); }

  void Enqueue(CondObject* cond) {
    std::unique_lock<std::mutex> lock(mutex_);
    t_self->cond = cond;
    t_self->notified = false;
    cond->waiters.push_back(t_self->number);
  }

  bool Block(CondObject* cond, uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    LogicalThread& self = *t_self;
    SetDeadline(self, timeout_ms);
    Reschedule(lock);
    const bool notified = self.notified;
    if (!notified) {
      auto& waiters = cond->waiters;
      waiters.erase(std::remove(waiters.begin(), waiters.end(), self.number), waiters.end());
    }
    self.cond = nullptr;
    self.notified = false;
    self.has_deadline = false;
    return notified;
  }

  void Notify(CondObject* cond, bool all) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!cond->waiters.empty()) {
        threads_[cond->waiters.front()]->notified = true;
        cond->waiters.pop_front();
        if (!all) break;
      }
    }
    Yield();
  }

  void Sleep(uint64_t milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    LogicalThread& self = *t_self;
    self.sleeping = true;
    self.has_deadline = true;
    self.deadline = now_ + milliseconds;
    Reschedule(lock);
    self.sleeping = false;
    self.has_deadline = false;
  }

  int Spawn(std::function<void()> body, bool pool) {
    std::unique_lock<std::mutex> lock(mutex_);
    const int number = AddThread(pool, std::move(body)).number;
    Reschedule(lock);
    return number;
  }

  void JoinThread(int number) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (number < 0 || number >= static_cast<int>(threads_.size())) {
      FailLocked("Join of a thread that does not exist");
      return;
    }
    t_self->join = number;
    Reschedule(lock);
    t_self->join = -1;
  }

  void Fail(const std::string& what) {
    std::unique_lock<std::mutex> lock(mutex_);
    FailLocked(what);
  }

  // An object goes away: a thread still waiting on it would wait on freed
  // memory, so the run ends here with the waiter named.
  void Deleting(const SyncObject* object) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (const auto& thread : threads_) {
      if (!thread->finished && thread->object == object) {
        FailLocked("thread " + std::string(1, ThreadChar(t_self->number)) +
                   " destroyed a mutex or semaphore that thread " +
                   std::string(1, ThreadChar(thread->number)) + " waits on" + Describe());
        Abandon(lock);
      }
    }
  }

  // One of the failures FailPoolThreadStarts asked for, if any is left.
  bool TakeFailingStart() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (failing_starts_ == 0) return false;
    --failing_starts_;
    return true;
  }
  void AddFailingStarts(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    failing_starts_ += count;
  }

  uint64_t now() const { return now_; }
  bool failed() const { return failed_; }
  const std::string& message() const { return message_; }
  const std::string& choices() const { return choices_; }
  uint64_t steps() const { return steps_; }
  uint64_t choice_count() const { return choice_count_; }

 private:
  LogicalThread& AddThread(bool pool, std::function<void()> body) {
    threads_.push_back(std::make_unique<LogicalThread>());
    LogicalThread& thread = *threads_.back();
    thread.number = static_cast<int>(threads_.size()) - 1;
    thread.pool = pool;
    ++carried_;
    thread.os_id = Carriers::Get().Start([this, &thread, body = std::move(body)]() mutable {
      t_run = this;
      t_self = &thread;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        thread.turn.wait(lock, [this, &thread] { return current_ == thread.number; });
      }
      body();
      body = nullptr;
      std::unique_lock<std::mutex> lock(mutex_);
      thread.finished = true;
      Reschedule(lock);
      t_run = nullptr;
      t_self = nullptr;
      if (--carried_ == 0) done_changed_.notify_all();
    });
    return thread;
  }

  void SetDeadline(LogicalThread& self, uint32_t timeout_ms) {
    self.has_deadline = timeout_ms != kinly::explore::kForever;
    self.deadline = now_ + (self.has_deadline ? timeout_ms : 0);
  }

  bool CanRun(const LogicalThread& thread) const {
    if (thread.finished) return false;
    if (thread.fail_wait) return true;
    if (thread.has_deadline && thread.deadline <= now_) return true;
    if (thread.sleeping) return false;
    if (thread.object != nullptr) {
      return Available(*thread.object, thread.os_id);
    }
    if (thread.cond != nullptr) return thread.notified;
    if (thread.join >= 0) return threads_[thread.join]->finished;
    if (thread.quiesce) {
      for (const auto& other : threads_) {
        if (other.get() != &thread && !other->finished && CanRun(*other)) return false;
      }
      // Time that would pass lets timed waiters run first.
      for (const auto& other : threads_) {
        if (other.get() != &thread && !other->finished && other->has_deadline) return false;
      }
      return true;
    }
    return true;
  }

  std::string Describe() const {
    std::string text;
    for (const auto& thread : threads_) {
      text += "\n    thread " + std::string(1, ThreadChar(thread->number)) +
              (thread->pool ? " (pool)" : "") + ": ";
      if (thread->finished) {
        text += "finished";
      } else if (thread->object != nullptr) {
        text += thread->object->kind == SyncObject::Kind::kMutex ? "waits for a mutex"
                                                                  : "waits on a semaphore";
      } else if (thread->cond != nullptr) {
        text += "waits on a condition variable";
      } else if (thread->join >= 0) {
        text += "joins thread " + std::string(1, ThreadChar(thread->join));
      } else if (thread->sleeping) {
        text += "sleeps";
      } else if (thread->quiesce) {
        text += "ends the run";
      } else {
        text += "runnable";
      }
      if (thread->has_deadline && !thread->finished) {
        text += " until " + std::to_string(thread->deadline) + " ms";
      }
    }
    return text;
  }

  void FailLocked(const std::string& what) {
    if (failed_) return;
    failed_ = true;
    message_ = what;
  }

  // Called by the current thread with the lock held; returns when it is the
  // current thread again and may go on (or never, when the run is
  // abandoned).
  void Reschedule(std::unique_lock<std::mutex>& lock) {
    LogicalThread* self = t_self;
    for (;;) {
      ++steps_;
      if (steps_ > max_steps_) {
        FailLocked("the run exceeded " + std::to_string(max_steps_) +
                   " scheduling points: a wait that never ends" + Describe());
        Abandon(lock);
      }
      std::vector<int> runnable;
      bool all_finished = true;
      for (const auto& thread : threads_) {
        if (!thread->finished) all_finished = false;
        if (CanRun(*thread)) runnable.push_back(thread->number);
      }
      if (runnable.empty()) {
        if (all_finished) {
          done_ = true;
          done_changed_.notify_all();
          return;  // the last thread leaves
        }
        uint64_t earliest = UINT64_MAX;
        for (const auto& thread : threads_) {
          if (!thread->finished && thread->has_deadline) {
            earliest = std::min(earliest, thread->deadline);
          }
        }
        if (earliest != UINT64_MAX) {
          now_ = std::max(now_, earliest);
          continue;
        }
        FailLocked("deadlock: every thread waits and no wait has a time limit" + Describe());
        Abandon(lock);
      }
      int next = runnable.front();
      if (runnable.size() > 1) {
        Choice choice{runnable, self->number, CanRun(*self)};
        std::string error;
        next = chooser_.Pick(choice, &error);
        if (!error.empty()) {
          FailLocked(error);
          Abandon(lock);
        }
        choices_ += ThreadChar(next);
        ++choice_count_;
      }
      if (next == self->number) return;
      current_ = next;
      threads_[next]->turn.notify_one();
      if (self->finished) return;
      self->turn.wait(lock, [this, self] { return current_ == self->number; });
      return;
    }
  }

  // Ends the run here: the driver gets the result and this thread parks for
  // good, as do the others, which wait for a turn that never comes.
  [[noreturn]] void Abandon(std::unique_lock<std::mutex>& lock) {
    abandoned_ = true;
    done_ = true;
    current_ = -1;
    done_changed_.notify_all();
    for (;;) t_self->turn.wait(lock);
  }

  // The last steps of thread 0: every other thread must have ended, except
  // pool threads waiting for work, which are then let go.
  void EndOfRun() {
    std::unique_lock<std::mutex> lock(mutex_);
    t_self->quiesce = true;
    Reschedule(lock);
    t_self->quiesce = false;
    size_t pool_waiting = 0;
    for (const auto& thread : threads_) {
      if (thread.get() == t_self || thread->finished) continue;
      if (!thread->pool) {
        FailLocked("thread " + std::string(1, ThreadChar(thread->number)) +
                   " of the scenario had not ended when its body returned" + Describe());
        Abandon(lock);
      }
      ++pool_waiting;
    }
    lock.unlock();
    const size_t pool_threads = WorkerPool::Shared().Threads();
    const size_t pool_idle = WorkerPool::Shared().IdleThreads();
    const size_t live_workers = scheduler::Scheduler::LiveWorkers();
    lock.lock();
    if (pool_threads != pool_idle || pool_idle != pool_waiting) {
      FailLocked("a worker pool thread still runs a task at the end of the run (pool threads " +
                 std::to_string(pool_threads) + ", idle " + std::to_string(pool_idle) + ")" +
                 Describe());
      Abandon(lock);
    }
    if (live_workers != 0) {
      FailLocked("a scheduler worker is still in its loop at the end of the run");
    }
    // Idle pool threads end as after a failed wait.
    for (const auto& thread : threads_) {
      if (thread.get() != t_self && !thread->finished) thread->fail_wait = true;
    }
    t_self->quiesce = true;
    Reschedule(lock);
    t_self->quiesce = false;
    for (const auto& thread : threads_) {
      if (thread.get() != t_self && !thread->finished) {
        FailLocked("a pool thread did not end when let go" + Describe());
        Abandon(lock);
      }
    }
  }

  Chooser& chooser_;
  const uint64_t max_steps_;
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  bool abandoned_ = false;
  std::vector<std::unique_ptr<LogicalThread>> threads_;
  int carried_ = 0;  // carriers still inside this run
  int failing_starts_ = 0;
  int current_ = -1;
  uint64_t now_ = 0;
  uint64_t steps_ = 0;
  uint64_t choice_count_ = 0;
  std::string choices_;
  bool failed_ = false;
  std::string message_;
};

// --- process-wide atomics to put back at each run ---

std::mutex& GlobalsMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::map<void*, void (*)(void*)>& Globals() {
  static auto* globals = new std::map<void*, void (*)(void*)>;
  return *globals;
}

void ResetGlobals() {
  std::lock_guard<std::mutex> lock(GlobalsMutex());
  for (const auto& entry : Globals()) entry.second(entry.first);
}

// --- replay line on a fatal report (sanitizer, abort, crash) ---

void WriteText(const std::string& text) {
  ssize_t ignored = write(2, text.data(), text.size());
  (void)ignored;
}

void PrintReplayOfActiveRun() {
  Run* run = g_active_run;
  std::string* name = g_active_name;
  if (run == nullptr || name == nullptr) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - g_active_start).count();
  char found[96];
  std::snprintf(found, sizeof(found), " (schedule %llu, %.2f s)",
                static_cast<unsigned long long>(g_active_schedules + 1), seconds);
  WriteText("\nexplore: the process ends in a run of " + *name + found +
            "\nexplore: replay: " + ReplayLine(*name, run->choices()) + "\n");
}

void OnFatalSignal(int signal_number) {
  PrintReplayOfActiveRun();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void InstallFatalReporters() {
  static bool installed = false;
  if (installed) return;
  installed = true;
#if defined(NIMBUS_EXPLORE_SANITIZER_CALLBACK)
  __sanitizer_set_death_callback(&PrintReplayOfActiveRun);
#endif
  signal(SIGABRT, &OnFatalSignal);
  signal(SIGSEGV, &OnFatalSignal);
}

}  // namespace

Result Explore(const std::string& name, const std::function<void()>& body,
               const Options& options) {
  InstallFatalReporters();
  WorkerPool::SetThreadStarterForTesting(&StartPoolThread);
  std::unique_ptr<Chooser> chooser = MakeChooser(options);
  Result result;
  std::string active_name = name;
  const auto start = std::chrono::steady_clock::now();
  g_active_start = start;
  auto elapsed = [start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (uint64_t run_index = 0;; ++run_index) {
    if (run_index >= options.max_schedules || elapsed() >= options.max_seconds) break;
    if (!chooser->BeginRun(run_index)) break;
    ResetGlobals();
    auto run = std::make_unique<Run>(*chooser, options.max_steps);
    g_active_name = &active_name;
    g_active_schedules = result.schedules;
    g_active_run = run.get();
    const bool ended = run->Execute(body);
    g_active_run = nullptr;
    g_active_name = nullptr;
    ++result.schedules;
    result.steps += run->steps();
    chooser->EndRun(run->choice_count());
    if (run->failed()) {
      result.failed = true;
      result.message = run->message();
      result.choices = run->choices();
    }
    if (!ended) {
      std::lock_guard<std::mutex> lock(g_abandoned_mutex);
      Abandoned().push_back(std::move(run));
    }
    if (result.failed) break;
  }
  result.complete = chooser->Complete();
  result.seconds = elapsed();
  WorkerPool::SetThreadStarterForTesting(nullptr);
  if (result.failed) {
    std::fprintf(stderr, "explore: %s FAILED after %llu schedules (%.2f s): %s\nexplore: replay: %s\n",
                 name.c_str(), static_cast<unsigned long long>(result.schedules),
                 result.seconds, result.message.c_str(),
                 ReplayLine(name, result.choices).c_str());
  }
  return result;
}

std::string ReplayLine(const std::string& name, const std::string& choices) {
  return g_replay_prefix + " " + name + " " + (choices.empty() ? "-" : choices);
}

void SetReplayCommand(const std::string& prefix) { g_replay_prefix = prefix; }

int Spawn(std::function<void()> body) {
  if (t_run == nullptr) std::abort();
  return t_run->Spawn(std::move(body), false);
}

void Join(int thread) {
  if (t_run == nullptr) std::abort();
  t_run->JoinThread(thread);
}

void Check(bool ok, const std::string& what) {
  if (ok) return;
  if (t_run == nullptr) std::abort();
  t_run->Fail(what);
}

void SleepMillis(uint64_t milliseconds) {
  if (t_run == nullptr) std::abort();
  t_run->Sleep(milliseconds);
}

void Point() {
  if (t_run != nullptr) t_run->Yield();
}

void FailPoolThreadStarts(int count) {
  if (t_run == nullptr) std::abort();
  t_run->AddFailingStarts(count);
}

void StartPoolThread(std::function<void()> body) {
  if (t_run == nullptr) {
    std::fprintf(stderr, "explore: a pool thread starts outside an explored run\n");
    std::abort();
  }
  if (t_run->TakeFailingStart()) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "no thread (explorer)");
  }
  t_run->Spawn(std::move(body), true);
}

}  // namespace explore
}  // namespace nimbus

// --- base/explore_hooks.h ---

namespace kinly {
namespace explore {
namespace {

using nimbus::explore::t_run;

// Outside a run only one thread uses the objects (static initialisation,
// the driver); a wait that would have to block there is a fault of the test.
std::mutex& OutsideMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

[[noreturn]] void BlockedOutsideRun() {
  std::fprintf(stderr, "explore: a wait outside an explored run would block for ever\n");
  std::abort();
}

}  // namespace

SyncObject* NewMutexObject(bool recursive) {
  auto* object = new SyncObject;
  object->kind = SyncObject::Kind::kMutex;
  object->recursive = recursive;
  return object;
}

SyncObject* NewSemaphoreObject(int32_t initial_count, int32_t maximum_count) {
  auto* object = new SyncObject;
  object->kind = SyncObject::Kind::kSemaphore;
  object->count = initial_count;
  object->maximum = maximum_count;
  return object;
}

void DeleteObject(SyncObject* object) {
  if (t_run != nullptr) t_run->Deleting(object);
  delete object;
}

WaitOutcome WaitObject(SyncObject* object, uint32_t timeout_ms) {
  if (t_run != nullptr) return t_run->Wait(object, timeout_ms);
  std::lock_guard<std::mutex> lock(OutsideMutex());
  const std::thread::id self = std::this_thread::get_id();
  if (nimbus::explore::Available(*object, self)) {
    nimbus::explore::Take(*object, self);
    return WaitOutcome::kSignaled;
  }
  if (timeout_ms != kForever) return WaitOutcome::kTimeout;
  BlockedOutsideRun();
}

bool ReleaseMutexObject(SyncObject* object) {
  {
    std::unique_lock<std::mutex> lock(OutsideMutex(), std::defer_lock);
    if (t_run == nullptr) lock.lock();
    if (object->kind != SyncObject::Kind::kMutex || object->depth == 0) return false;
    if (object->recursive && object->owner != std::this_thread::get_id()) return false;
    if (--object->depth == 0) object->owner = std::thread::id();
  }
  if (t_run != nullptr) t_run->AfterRelease();
  return true;
}

bool ReleaseSemaphoreObject(SyncObject* object, int32_t count) {
  {
    std::unique_lock<std::mutex> lock(OutsideMutex(), std::defer_lock);
    if (t_run == nullptr) lock.lock();
    if (object->kind != SyncObject::Kind::kSemaphore || count < 1 ||
        count > object->maximum - object->count) {
      return false;
    }
    object->count += count;
  }
  if (t_run != nullptr) t_run->AfterRelease();
  return true;
}

uint64_t NowMillis() { return t_run != nullptr ? t_run->now() : 0; }

void SchedulingPoint() {
  if (t_run != nullptr) t_run->Yield();
}

CondObject* NewCondObject() { return new CondObject; }
void DeleteCondObject(CondObject* cond) { delete cond; }

void CondEnqueue(CondObject* cond) {
  if (t_run != nullptr) t_run->Enqueue(cond);
}

bool CondBlock(CondObject* cond, uint32_t timeout_ms) {
  if (t_run != nullptr) return t_run->Block(cond, timeout_ms);
  if (timeout_ms != kForever) return false;
  BlockedOutsideRun();
}

void CondNotify(CondObject* cond, bool all) {
  if (t_run != nullptr) t_run->Notify(cond, all);
}

void RegisterGlobal(void* object, void (*reset)(void*)) {
  std::lock_guard<std::mutex> lock(nimbus::explore::GlobalsMutex());
  nimbus::explore::Globals()[object] = reset;
}

void UnregisterGlobal(void* object) {
  std::lock_guard<std::mutex> lock(nimbus::explore::GlobalsMutex());
  nimbus::explore::Globals().erase(object);
}

bool InRun() { return t_run != nullptr; }

}  // namespace explore
}  // namespace kinly
