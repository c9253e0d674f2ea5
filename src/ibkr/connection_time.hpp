#pragma once
// The connection time of the handshake reply: nothing uses it, so a text the client cannot read is only
// reported.
#include <string_view>
#include <vector>

#include "ibkr/log_line.hpp"

namespace vantrel::ibkr {

// The lines a connection time text gives (none when usable).
std::vector<LogLine> check_connection_time(std::string_view text);

}  // namespace vantrel::ibkr
