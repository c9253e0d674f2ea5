#pragma once
// What decoding one routed message gives its subscription's forwarder: nothing, an event to send, a notice
// or an error to log. Each decoder makes every rule of its subscription (which kinds and codes count, what
// is passed silently) into these four, so the forwarder holds no rule of its own.
#include <string>
#include <variant>

#include "ibkr/error.hpp"

namespace vantrel::ibkr {

struct ForwardSkip {
  bool operator==(const ForwardSkip&) const = default;
};
struct ForwardNotice {
  std::string text;
  bool operator==(const ForwardNotice&) const = default;
};
template <class Ev>
using ForwardItem = std::variant<ForwardSkip, Ev, ForwardNotice, Error>;

}  // namespace vantrel::ibkr
