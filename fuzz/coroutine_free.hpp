// Force-included into every source of the fuzz build: clang 14 cannot instrument coroutines, so the
// parsers must stay free of them. Any coroutine code, or the <coroutine> header, reaching one of these
// files (directly or through a header) stops the fuzz build here instead of failing it at run time.
#pragma GCC poison co_await co_yield co_return coroutine_handle
