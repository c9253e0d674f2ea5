/*
 * Builds outgoing gateway messages as lists of text fields and turns them into bytes. Each push
 * appends one field and returns the writer for chaining. body writes every field followed by a
 * NUL, and frame puts the encoded body length in front. format_double spells doubles in plain
 * decimal, and handshake_bytes and start_api_message build the connection's opening bytes and
 * first message.
 */
#include "ibkr/wire/field_writer.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "ibkr/wire/frame_length.hpp"
#include "ibkr/wire/server_versions.hpp"

namespace vantrel::ibkr {

FieldWriter& FieldWriter::push(std::int32_t v) {
  fields_.push_back(std::to_string(v));
  return *this;
}

FieldWriter& FieldWriter::push(std::int64_t v) {
  fields_.push_back(std::to_string(v));
  return *this;
}

FieldWriter& FieldWriter::push(bool v) {
  fields_.emplace_back(v ? "1" : "0");
  return *this;
}

FieldWriter& FieldWriter::push(std::string_view v) {
  fields_.emplace_back(v);
  return *this;
}

FieldWriter& FieldWriter::push_double(double v) {
  fields_.push_back(format_double(v));
  return *this;
}

FieldWriter& FieldWriter::push_empty() {
  fields_.emplace_back();
  return *this;
}

std::string FieldWriter::body() const {
  std::string out;
  std::size_t n = 0;
  // Exact size, every field plus its NUL, so the appends below never reallocate.
  for (const auto& f : fields_) n += f.size() + 1;
  out.reserve(n);
  for (const auto& f : fields_) {
    out += f;
    // Every field, the last included, ends in a NUL.
    out.push_back('\0');
  }
  return out;
}

std::string FieldWriter::frame() const { return frame_body(body()); }

std::string format_double(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // The shortest round-trip digits come from the scientific form; they are then written out in full, so
  // large values end in zeros rather than in the binary value's exact expansion.
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  // from_chars takes no '+', so a positive exponent's sign is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  // A zero returns early and keeps its sign: -0.0 gives "-0".
  if (digits == "0") return out + "0";
  // For 1234.5 the form is 1.2345e+03: digits 12345 and point 4 give 1234.5. For 1e20, point 21
  // means 1 followed by 20 zeros. For 0.00123 (1.23e-03), point -2 gives "0." plus two zeros plus
  // 123.
  const int point = exp10 + 1;  // digits before the decimal point
  const int n = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point), std::string::npos);
  }
  return out;
}

std::string frame_body(std::string_view body) {
  std::string out;
  out.reserve(body.size() + FRAME_LENGTH_SIZE);
  const auto len = encode_frame_length(static_cast<std::uint32_t>(body.size()));
  out.append(len.data(), len.size());
  out.append(body);
  return out;
}

std::string handshake_bytes(int min_version, int max_version) {
  // The literal "API" and its NUL go unframed; only the version range after them, such as
  // "v100..187", is length-prefixed.
  std::string out("API", 3);
  out.push_back('\0');
  out += frame_body(fmt::format("v{}..{}", min_version, max_version));
  return out;
}

FieldWriter start_api_message(std::int32_t client_id, int server_version) {
  FieldWriter m;
  m.push(msg::START_API).push(std::int32_t{2}).push(client_id);
  // Servers below OPTIONAL_CAPABILITIES_SERVER_VERSION get no such field, so their message has one
  // field fewer.
  if (server_version >= OPTIONAL_CAPABILITIES_SERVER_VERSION) m.push_empty();  // optional capabilities
  return m;
}

}  // namespace vantrel::ibkr
