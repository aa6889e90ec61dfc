// A counting global operator new for benchmarks that report memory: while a
// CountAllocations object lives, every allocation (on any thread) adds its
// requested size to the counts it was given. Linked into a benchmark binary,
// counting_allocator.cc replaces operator new and delete for the whole
// program (plain malloc and free underneath).

#ifndef KINLY_BENCH_COUNTING_ALLOCATOR_H_
#define KINLY_BENCH_COUNTING_ALLOCATOR_H_

#include <cstddef>

namespace kinly_bench {

struct AllocationCounts {
  size_t bytes = 0;
  size_t allocations = 0;
};

class CountAllocations {
 public:
  explicit CountAllocations(AllocationCounts* counts);
  ~CountAllocations();
  CountAllocations(const CountAllocations&) = delete;
  CountAllocations& operator=(const CountAllocations&) = delete;

 private:
  AllocationCounts* const counts_;
};

}  // namespace kinly_bench

#endif  // KINLY_BENCH_COUNTING_ALLOCATOR_H_
