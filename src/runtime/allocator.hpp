#pragma once
// How the process's allocator treats memory that the data path frees and takes again.

namespace vantrel::runtime {

// Call once at process start, before other threads. glibc gives memory back to the system as soon as
// 128 KiB lie free at the top of a heap, and serves larger blocks with their own mappings; the data
// path frees and takes again megabytes per socket read, so every read then paid page faults and
// mapping calls. Keeps up to 64 MiB free per heap instead, and maps only blocks of 32 MiB or more.
void keep_freed_memory_for_reuse();

}  // namespace vantrel::runtime
