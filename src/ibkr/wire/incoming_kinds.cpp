/*
 * Finds an incoming message id's row in INCOMING_KINDS through a 128-slot index built at compile
 * time, and names a message by its id, falling back to "Unknown" or "Empty".
 */
#include "ibkr/wire/incoming_kinds.hpp"

#include <cstddef>
#include <fmt/format.h>

namespace vantrel::ibkr {
namespace {

// The table's row of each id below KIND_INDEX_SIZE (-1: none), so a body's kind costs one load.
constexpr std::size_t KIND_INDEX_SIZE = 128;
constexpr std::array<std::int8_t, KIND_INDEX_SIZE> KIND_INDEX = [] {
  std::array<std::int8_t, KIND_INDEX_SIZE> index{};
  index.fill(-1);
  for (std::size_t row = 0; row < INCOMING_KINDS.size(); ++row) {
    const auto id = static_cast<std::size_t>(INCOMING_KINDS[row].id);
    // Throwing during constant evaluation fails the build, so an id of 128 or more, or a repeated
    // id, cannot reach run time.
    if (id >= KIND_INDEX_SIZE || index[id] != -1) throw "incoming kind ids are below 128 and each once";
    index[id] = static_cast<std::int8_t>(row);
  }
  return index;
}();

}  // namespace

const IncomingKind* incoming_kind(int id) {
  if (id < 0 || static_cast<std::size_t>(id) >= KIND_INDEX_SIZE) return nullptr;
  const int row = KIND_INDEX[static_cast<std::size_t>(id)];
  return row < 0 ? nullptr : &INCOMING_KINDS[static_cast<std::size_t>(row)];
}

std::string message_kind_name(const FieldReader& m) {
  const auto id = m.message_id();
  // A first field that is not an integer is shown as its raw text, e.g. "abc" gives
  // "Unknown(abc)".
  if (!id) return m.size() == 0 ? std::string("Empty") : fmt::format("Unknown({})", m.field(0));
  if (const IncomingKind* kind = incoming_kind(*id)) return std::string(kind->name);
  return fmt::format("Unknown({})", *id);
}

}  // namespace vantrel::ibkr
