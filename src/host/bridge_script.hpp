#pragma once
#include <string_view>

namespace vantrel::host {

// The script message handler through which the page's calls arrive.
inline constexpr const char* BRIDGE_MESSAGE_HANDLER = "oriel";

// The function the host calls to deliver an event: (name, JSON text of the payload).
inline constexpr std::string_view BRIDGE_DELIVER_BODY = "window.__ORIEL__.__deliver(name, payload);";

// Injected at document start of every page of the window: defines `window.__ORIEL__` with
// `core.invoke(cmd, args)` and `event.listen(name, handler)`.
extern const std::string_view BRIDGE_SCRIPT;

}  // namespace vantrel::host
