#pragma once
// How the process's allocator treats memory that the data path frees and takes again.
#include <cstddef>
#include <memory>

#include "runtime/oneshot.hpp"

namespace vantrel::runtime {

// Call once at process start, before other threads. glibc gives memory back to the system as soon as
// 128 KiB lie free at the top of a heap, and serves larger blocks with their own mappings; the data
// path frees and takes again up to a socket read's size per read, so every read then paid page faults
// and mapping calls. Keeps up to 64 MiB free per heap instead. Blocks of 1 MiB or more (a read's batch
// is well below) get their own mappings, so the texts of a hostile gateway's large frames, and what
// is built of them, go back to the system as soon as they are freed rather than stay in a heap.
// Why this is a workaround, and when it can go: common/workarounds.hpp.
void keep_freed_memory_for_reuse();

// What a burst of long texts took in smaller blocks is freed all over the heaps, below blocks still in
// use, where neither a heap's top nor the threshold above lets it go: the process kept tens of MiB
// after every burst. Once the heaps hold GIVE_BACK_STEP_BYTES more free than they did right after the
// last give-back, this starts a give-back of every free page to the system on blocking_executor() and
// returns what is set when it has ended (to the heaps' free bytes then; given-back pages stay counted as
// free). Otherwise, and while the last give-back is still under way, it returns nullptr, so one runs at a
// time. A steady stream takes its freed blocks again and stays below the step, so it keeps them. The check
// costs one walk of the heaps' free lists; the give-back itself took 0.8 s for 37 MiB in 1,582 holes on a
// busy machine, which is why it runs elsewhere: call this about once a second, from the main loop. glibc holds
// each heap's lock while it gives that heap's pages back, so a thread that allocates from it meanwhile still
// waits for that part.
inline constexpr std::size_t GIVE_BACK_STEP_BYTES = 8u * 1024 * 1024;
using GiveBack = std::shared_ptr<OneShot<std::size_t>>;
GiveBack give_back_freed_memory();

}  // namespace vantrel::runtime
