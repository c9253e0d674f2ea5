#pragma once
// Every compiler and library workaround of this code base, each with its reason and when it can go.
// Code that relies on one points here with a short "GCC 12: ... see common/workarounds.hpp".
//
// GCC 12 destroys aggregate temporaries in a co_await expression twice
//   A temporary made by aggregate initialisation, that is a braced `T{...}` of a struct without constructors
//   of its own or the closure object of a lambda expression, whose members need destruction (a capture or
//   field of type std::string, shared_ptr, ...), has its destructor run twice when the full-expression it
//   lives in contains a co_await: as an argument of the awaited call, as the object whose member coroutine is
//   called, as the initiation handed to async_initiate, or anywhere else in that expression. It shows as a
//   double free or a use after free under ASan. Not affected: temporaries of classes with constructors of
//   their own (std::string, shared_ptr, the awaitable a call returns), and the result of a co_await. So such
//   an aggregate or lambda is first bound to a named local and the named value is used (`auto park = [..] {};
//   co_await wait(park);`), or the awaitable is made by a plain function that is not a coroutine (on_main in
//   host/host_handles.cpp). Seen with GCC 12.2 (Debian 12), at -O0 and -O2 alike. Can go once the build moves
//   past GCC 12 and the asan stage stays clean with such temporaries written inline again.
//
// GCC 12 -Wmismatched-new-delete on Asio's coroutine frames
//   Once coroutine frames are inlined, GCC 12 pairs Asio's frame allocator (a sized operator new with its
//   own thread-local recycling) with the wrong delete and warns; the pairing is correct. Silenced in one
//   place: the oriel_warnings target in cmake/oriel.cmake, for GCC below 13 only, so a newer compiler
//   warns again. ASan's alloc-dealloc-mismatch check still covers real mismatches at run time. Can go with
//   GCC 12 (drop the option when the build at -Werror stays clean without it).
//
// Boost 1.81's any_completion_handler recurses without end
//   Moving an asio::any_completion_handler from an lvalue wraps it in another any_completion_handler
//   instead of moving the target, again at every move, until the stack overflows. runtime/detail/waiter.hpp
//   keeps its own small type-erased handler (ErasedHandler) instead. Seen with Boost 1.81 (Debian 12). Can
//   go once the build requires a Boost whose any_completion_handler moves plainly and the runtime tests
//   pass with it in place of ErasedHandler.
//
// UBSan's vptr check failed inside WebKit's JavaScript engine
//   libjavascriptcoregtk is built from the same libstdc++ headers and leaves its copies of libstdc++'s inline
//   members to the dynamic linker (nm -D lists std::_Sp_counted_base<2>::_M_release_last_use_cold(),
//   shared_ptr's reference counting, as a weak symbol), which bound them to the first copy it found: the one
//   in our executable, which exported it (GLib's link flags bring --export-dynamic, and ld exports a symbol
//   that a linked library defines in any case). When the engine freed a script context on its own timer
//   (JSC::VM::~VM from JSGlobalContextRelease, run from the GLib main loop) our instrumented copy checked the
//   engine's own control block, whose vtable the check does not recognise ("object has invalid vptr"), and
//   halted: host_smoke's idle window with the page loaded aborted 17 s after its start. So the C++ files of a
//   build with the GUI are compiled with -fvisibility-inlines-hidden (cmake/oriel.cmake): our copies of
//   inline members are hidden, the executables no longer export them, and the engine runs copies that are not
//   ours; vtables, type information and the static variables of inline functions stay exported, so there is
//   still one of each. nm -D then lists no member of _Sp_counted_base in the viewer or host_smoke, and the
//   engine's library shares only two static variables with them; without the option, with vptr on, host_smoke
//   again halted after 14 s. The vptr check stays on in every build and every executable, the GUI ones
//   included. Seen with GCC 12.2 and WebKitGTK 2.50.6 for the 4.1 API (Debian 12), under Xvfb. Can go once
//   the idle window (tests/host/host_smoke --seconds 40 in a virtual display) runs to its end in an
//   address,undefined build without the option, for example with a WebKit that hides libstdc++'s inline
//   members (nm -D on libjavascriptcoregtk-4.1.so lists no weak std:: members) or a compiler whose vptr check
//   accepts them.
//
// X11's macros and the host's include order
//   Xlib.h defines object-like macros with common names (`#define Bool int`, Status, True, None, ...); after
//   it, RapidJSON's Writer::Bool no longer compiles ("expected unqualified-id before 'bool'"), while the
//   Boost headers the host uses still do. So host/app_impl.cpp and host/host_handles.cpp include RapidJSON
//   and Boost before host/app_impl.hpp, whose GTK and WebKitGTK headers come last. With the headers of
//   Debian 12 (GTK 3.24.38, WebKitGTK 2.50.6 for the 4.1 API) the order guards nothing: <gtk/gtk.h> and
//   <webkit2/webkit2.h> do not include Xlib.h (GDK's X11 header <gdk/gdkx.h> does, and no file includes it),
//   and both files compile with the GTK headers moved to the top. Nor would the order save our own Status
//   (common/result.hpp), which the host's files use after all their includes: a file that needs <gdk/gdkx.h>
//   has to #undef the macros whatever the order. Can go now; the check is that both files compile with
//   <gtk/gtk.h> and <webkit2/webkit2.h> as their first includes.
//
// clang 14 cannot compile inline coroutines with -fsanitize=function (the fuzz build)
//   The fuzz build instruments with -fsanitize=fuzzer-no-link,address,undefined, and clang 14's "undefined"
//   includes the function check, which puts before every function the offset of its type information relative
//   to the function. Coroutine splitting copies that prologue into the resume and destroy parts, still
//   relative to the original function; for an inline or template coroutine that function sits in a section of
//   its own, and the assembler stops at each: "error: Cannot represent a difference across sections". Asio's
//   co_spawn and async_result::initiate are such coroutines, so any file that starts or awaits an Asio
//   operation in a coroutine fails to compile (runtime/task.cpp: 18 errors; with -fno-sanitize=function it
//   compiles). So the parsers the fuzz build compiles (fuzz/CMakeLists.txt) live in coroutine-free files, and
//   fuzz/coroutine_free.hpp, included ahead of each, poisons co_await, co_yield, co_return and
//   coroutine_handle so that a coroutine reaching one of them names the reason. Seen with clang 14.0.6
//   (Debian 12). Can go once src/runtime/task.cpp compiles with the fuzz build's compiler and flags (clang++
//   -std=c++20 -fsanitize=fuzzer-no-link,address,undefined -c, plus the include folders); then the poison and
//   the rule (cmake/oriel.cmake, ibkr/router.hpp) can go too.
//
// WebKit's JavaScript engine keeps a whole string alive behind a slice
//   The engine's slice of a string (String.prototype.slice, substring), unless only a character or two long,
//   refers to the string's characters instead of copying them, so the 2,048-character part of a 2 MiB trade
//   that a cell shows kept the whole 2 MiB alive: with the part cut by slice alone the web process stood at
//   about 1.1 GB for 15 s after 2 MiB trades, then 517 MB, against 180 to 183 MB with a copy
//   (bench/RESULTS.md). So shownText in ui/src/main.js builds the part anew (part.split('').join('')), a
//   string with characters of its own. Seen with WebKitGTK 2.50.6 for the 4.1 API (Debian 12). Can go once
//   bench/hostile/run.sh --mode big-trades, with shownText returning the slice itself, keeps the web process
//   (WebKitWebProcess's VmRSS) as low as with the copy.
//
// glibc's heap policy: freed memory given back too eagerly, and holes never
//   glibc's malloc gives a heap's top back to the system once 128 KiB lie free there and serves blocks of
//   128 KiB or more with mappings of their own (a freed mapping raises the second threshold to its size, up
//   to 32 MiB, and the first to twice that); the data path frees and takes again up to a socket read's size
//   per read, so every read paid page faults and mapping calls (sysmalloc and page faults were over half of
//   the viewer's samples, bench/RESULTS.md). keep_freed_memory_for_reuse() (runtime/allocator.cpp) fixes the
//   trim threshold at 64 MiB and the mapping threshold at 1 MiB, so texts of 1 MiB or more still go back as
//   soon as they are freed. The other way round, glibc gives back only at a heap's top: what a burst of long
//   texts freed below blocks still in use stayed resident (55 to 58 MiB after 2 MiB trades, with a trim
//   threshold of 64, 8 or 2 MiB alike). So give_back_freed_memory(), checked once a second from the main
//   loop, has malloc_trim(0) give back the free pages inside the heaps too once 8 MiB more lie free than
//   after the last give-back; on runtime::blocking_executor(), as one took 0.8 s on a busy machine. Seen with
//   glibc 2.36 (Debian 12). Can go with an allocator that gives freed pages back by itself, over time; the
//   checks: without keep_freed_memory_for_reuse() bench/flood/run.sh keeps its rate and a profile of it shows
//   no allocator calls near the top, and without give_back_freed_memory() the viewer comes back to its level
//   before a burst as closely as with it (bench/hostile/run.sh --mode big-makers and --mode big-trades,
//   "after - before").
