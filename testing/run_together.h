// Test helper (both platforms): run one body on several threads that start
// together, for tests that look for races.

#ifndef TESTING_RUN_TOGETHER_H_
#define TESTING_RUN_TOGETHER_H_

#include <atomic>
#include <thread>
#include <vector>

namespace kinly {
namespace test_support {

// Runs `body(i)` for i in [0, count) on `count` new threads and joins them.
// Each thread waits until all of them are running before it calls `body`, so
// the calls overlap as much as the scheduler allows. The wait is a signal (a
// count of arrivals), never a time.
template <typename Body>
void RunTogether(int count, Body body) {
  std::atomic<int> waiting{count};
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&waiting, &body, i] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      body(i);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace test_support
}  // namespace kinly

#endif  // TESTING_RUN_TOGETHER_H_
