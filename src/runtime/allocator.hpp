#pragma once
// How the process's allocator treats memory that the data path frees and takes again.
#include <cstddef>

namespace vantrel::runtime {

// Call once at process start, before other threads. glibc gives memory back to the system as soon as
// 128 KiB lie free at the top of a heap, and serves larger blocks with their own mappings; the data
// path frees and takes again up to a socket read's size per read, so every read then paid page faults
// and mapping calls. Keeps up to 64 MiB free per heap instead. Blocks of 1 MiB or more (a read's batch
// is well below) get their own mappings, so the texts of a hostile gateway's large frames, and what
// is built of them, go back to the system as soon as they are freed rather than stay in a heap.
void keep_freed_memory_for_reuse();

// What a burst of long texts took in smaller blocks is freed all over the heaps, below blocks still in
// use, where neither a heap's top nor the threshold above lets it go: the process kept tens of MiB
// after every burst. Once the heaps hold GIVE_BACK_STEP_BYTES more free than they did right after the
// last give-back, this gives every free page back to the system and returns true. A steady stream
// takes its freed blocks again and stays below the step, so it keeps them. When there is nothing to
// give back it costs one walk of the heaps' free lists: call it about once a second.
inline constexpr std::size_t GIVE_BACK_STEP_BYTES = 8u * 1024 * 1024;
bool give_back_freed_memory();

}  // namespace vantrel::runtime
