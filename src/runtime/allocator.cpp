#include "runtime/allocator.hpp"

#include <atomic>
#include <boost/asio/post.hpp>

#include "runtime/executor.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vantrel::runtime {

#if defined(__GLIBC__)
namespace {
// Free bytes right after the last give-back, lowered as they are taken again: what lies free above
// it was freed since and may still be in memory. Given-back pages stay counted as free.
std::atomic<std::size_t> g_given_back{0};
// Held from the check that looks at the heaps until it finds nothing to do, or else until the give-back it
// started has ended: a second check meanwhile does nothing, and only the give-back moves the level.
std::atomic<bool> g_busy{false};
}  // namespace
#endif

void keep_freed_memory_for_reuse() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

GiveBack give_back_freed_memory() {
#if defined(__GLIBC__)
  if (g_busy.exchange(true)) return nullptr;
  try {
    const std::size_t free_now = mallinfo2().fordblks;
    const std::size_t base = g_given_back.load();
    if (free_now < base || free_now - base < GIVE_BACK_STEP_BYTES) {
      if (free_now < base) g_given_back.store(free_now);
      g_busy.store(false);
      return nullptr;
    }
    auto done = std::make_shared<OneShot<std::size_t>>();
    asio::post(blocking_executor(), [done] {
      malloc_trim(0);
      const std::size_t free_after = mallinfo2().fordblks;
      g_given_back.store(free_after);
      g_busy.store(false);
      done->set(free_after);
    });
    return done;
  } catch (...) {
    g_busy.store(false);
    throw;
  }
#else
  return nullptr;
#endif
}

}  // namespace vantrel::runtime
