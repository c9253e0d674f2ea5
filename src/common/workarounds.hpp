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
