#pragma once
// The product's name, for every text that shows it: the window title (alone, and after the symbol while a
// session runs) and the host's configuration and package record.

namespace vantrel {

inline constexpr const char* PRODUCT_NAME = "Oriel";

}  // namespace vantrel
