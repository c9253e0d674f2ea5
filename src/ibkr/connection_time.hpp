#pragma once
// The connection time of the handshake reply: nothing uses it, so a text the client cannot read is only
// reported.
#include <functional>
#include <string_view>

#include "ibkr/log_line.hpp"

namespace vantrel::ibkr {

// The lines a connection time text gives (none when usable), in order, each handed to `line` as soon as
// it is made: they quote the text, which may be as long as a frame, so they are never all held at once.
void check_connection_time(std::string_view text, const std::function<void(LogLine)>& line);

}  // namespace vantrel::ibkr
