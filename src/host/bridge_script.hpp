#pragma once
#include <string_view>

namespace vantrel::host {

// The script message handler through which the page's calls arrive.
inline constexpr const char* BRIDGE_MESSAGE_HANDLER = "oriel";

// The function the host calls to deliver events: `events` is the JSON text of an array holding, for
// each event in order, its name and then the JSON text of its payload, both as strings.
inline constexpr std::string_view BRIDGE_DELIVER_BODY = "window.__ORIEL__.__deliver_all(events);";

// Injected at document start of every page of the window: defines `window.__ORIEL__` with
// `core.invoke(cmd, args)` and `event.listen(name, handler)`. Embedded at build time from
// bridge_script.js. Kept free of the page's globals: everything it needs is captured before the page
// runs, and the object it installs cannot be replaced or changed by the page.
extern const std::string_view BRIDGE_SCRIPT;

}  // namespace vantrel::host
