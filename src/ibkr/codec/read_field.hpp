#pragma once
// For the decoders only (the client's codecs and the gateway side's request decoder): assigns a reader's
// value or returns its error from the enclosing function.
#include <utility>

#define VANTREL_READ(out, expr)                                            \
  do {                                                                     \
    auto vantrel_r_ = (expr);                                              \
    if (!vantrel_r_) return ::vantrel::err(std::move(vantrel_r_).error()); \
    out = std::move(*vantrel_r_);                                          \
  } while (0)
