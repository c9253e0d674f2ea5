// Force-included into every source of the fuzz build. clang 14: an inline coroutine does not compile under
// the fuzz build's -fsanitize=function, see common/workarounds.hpp; so the parsers stay free of coroutines.
// Any coroutine code, or the <coroutine> header, reaching one of these files (directly or through a header)
// stops the fuzz build here, with the reason, instead of in the assembler.
#pragma GCC poison co_await co_yield co_return coroutine_handle
