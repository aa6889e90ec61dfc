/*
 * Keeps the counts in global atomics that the replaced operator new updates. The constructor
 * clears them before switching counting on, and the destructor switches it off before copying them
 * out. Overlapping CountAllocations objects would therefore disturb each other.
 */
#include "counting_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<size_t> g_bytes{0};
std::atomic<size_t> g_allocations{0};

}  // namespace

namespace kinly_bench {

CountAllocations::CountAllocations(AllocationCounts* counts) : counts_(counts) {
  g_bytes = 0;
  g_allocations = 0;
  g_counting = true;
}

CountAllocations::~CountAllocations() {
  g_counting = false;
  counts_->bytes = g_bytes;
  counts_->allocations = g_allocations;
}

}  // namespace kinly_bench

void* operator new(size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) {
    g_bytes.fetch_add(size, std::memory_order_relaxed);
    g_allocations.fetch_add(1, std::memory_order_relaxed);
  }
  // malloc(0) may return null, which would be mistaken for a failure here.
  if (void* p = std::malloc(size > 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
