#pragma once
// The connection time of the handshake reply: nothing uses it, so a text the client cannot read is only
// reported.
#include <functional>
#include <string>

#include "ibkr/log_line.hpp"

namespace vantrel::ibkr {

// The lines a connection time text gives (none when usable), in order, each handed to `line` as soon as
// it is made. The lines quote the text, which may be as long as a frame: they are made one after the other
// in the text's own storage, so together they cost about one copy of it.
void check_connection_time(std::string text, const std::function<void(const LogLine&)>& line);

}  // namespace vantrel::ibkr
