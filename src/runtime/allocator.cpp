#include "runtime/allocator.hpp"

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vantrel::runtime {

void keep_freed_memory_for_reuse() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

bool give_back_freed_memory() {
#if defined(__GLIBC__)
  // Free bytes right after the last give-back, lowered as they are taken again: what lies free above
  // it was freed since and may still be in memory. Given-back pages stay counted as free.
  static std::atomic<std::size_t> given_back{0};
  const std::size_t free_now = mallinfo2().fordblks;
  std::size_t base = given_back.load();
  if (free_now < base) {
    given_back.store(free_now);
    return false;
  }
  if (free_now - base < GIVE_BACK_STEP_BYTES) return false;
  malloc_trim(0);
  given_back.store(mallinfo2().fordblks);
  return true;
#else
  return false;
#endif
}

}  // namespace vantrel::runtime
