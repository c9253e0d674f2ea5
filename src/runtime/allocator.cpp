#include "runtime/allocator.hpp"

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

}  // namespace vantrel::runtime
