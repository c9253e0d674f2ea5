#pragma once
// How the process's allocator treats memory that the data path frees and takes again.

namespace vantrel::runtime {

// Call once at process start, before other threads. glibc gives memory back to the system as soon as
// 128 KiB lie free at the top of a heap, and serves larger blocks with their own mappings; the data
// path frees and takes again up to a socket read's size per read, so every read then paid page faults
// and mapping calls. Keeps up to 64 MiB free per heap instead. Blocks of 1 MiB or more (a read's batch
// is well below) get their own mappings, so the texts of a hostile gateway's large frames, and what
// is built of them, go back to the system as soon as they are freed rather than stay in a heap.
void keep_freed_memory_for_reuse();

}  // namespace vantrel::runtime
