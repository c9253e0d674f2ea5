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
// UBSan's vptr check in the GUI build fails inside WebKit's JavaScript engine
//   libjavascriptcoregtk is built from the same libstdc++ headers and leaves shared_ptr's reference counting
//   (std::_Sp_counted_base::_M_release_last_use_cold, an inline member) to the dynamic linker, which binds it
//   to the copy in our instrumented executable. When the engine frees a script context on its own timer
//   (JSC::VM::~VM from JSGlobalContextRelease, run from the GLib main loop) that copy checks the engine's own
//   control block, whose vtable the check does not recognise ("object has invalid vptr"), and halts:
//   host_smoke's idle window with the page loaded aborted 17 s after its start. So the vptr check is off
//   (-fno-sanitize=vptr in cmake/oriel.cmake) in builds that sanitize "undefined" with the GUI; the other
//   UBSan checks stay, and builds without the GUI keep vptr. Seen with GCC 12.2 and WebKitGTK 4.1 (Debian
//   12), under Xvfb. Can go once the idle window (tests/host/host_smoke --seconds 40 in a virtual display)
//   runs to its end in an address,undefined build with the option removed, for example with a WebKit that
//   hides libstdc++'s inline members or a compiler whose vptr check accepts them.
