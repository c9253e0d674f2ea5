#include "ibkr/wire/field_reader.hpp"

#include <algorithm>
#include <bit>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "common/text.hpp"

namespace vantrel::ibkr {
namespace {

// Overwrites the strings already in out before adding new ones, so a reused vector allocates nothing.
void split_valid(std::string_view body, std::vector<std::string>& out) {
  // One allocation for a fresh vector instead of one per doubling.
  if (out.capacity() == 0) out.reserve(count_nuls(body) + 1);
  std::size_t n = 0;
  auto put = [&](std::string_view piece) {
    if (n < out.size()) {
      out[n].assign(piece.data(), piece.size());
    } else {
      out.emplace_back(piece);
    }
    ++n;
  };
  std::size_t start = 0;
  while (start < body.size()) {
    const std::size_t nul = find_nul(body, start);  // body.size(): no closing NUL, the rest is a field
    put(body.substr(start, nul - start));
    start = nul + 1;
  }
  out.resize(n);
}

template <class Int>
Result<Int> parse_integer(std::string_view t) {
  if (t.empty()) return err(Error::int_conversion("cannot parse integer from empty string"));
  bool negative = false;
  std::size_t i = 0;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    i = 1;
    if (t.size() == 1) return err(Error::int_conversion("invalid digit found in string"));
  }
  using U = std::make_unsigned_t<Int>;
  // Too few digits to overflow (nearly every field): no bound to check.
  if (t.size() - i <= static_cast<std::size_t>(std::numeric_limits<Int>::digits10)) {
    U acc = 0;
    for (; i < t.size(); ++i) {
      const char c = t[i];
      if (c < '0' || c > '9') return err(Error::int_conversion("invalid digit found in string"));
      acc = acc * 10 + static_cast<U>(c - '0');
    }
    return static_cast<Int>(negative ? U(0) - acc : acc);
  }
  // Digits are taken in order, so whichever comes first, a bad digit or an overflow, is reported.
  const U limit = negative ? U(std::numeric_limits<Int>::max()) + 1 : U(std::numeric_limits<Int>::max());
  U acc = 0;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c < '0' || c > '9') return err(Error::int_conversion("invalid digit found in string"));
    const U d = static_cast<U>(c - '0');
    if (acc > (limit - d) / 10) {
      return err(Error::int_conversion(negative ? "number too small to fit in target type"
                                                : "number too large to fit in target type"));
    }
    acc = acc * 10 + d;
  }
  if (negative) return static_cast<Int>(U(0) - acc);
  return static_cast<Int>(acc);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void split_body_into(std::string_view body, std::vector<std::string>& out) {
  if (is_valid_utf8(body)) {
    split_valid(body, out);
  } else {
    // NUL is a byte of its own in UTF-8, so repairing first never moves a field boundary.
    const std::string repaired = utf8_lossy(body);
    split_valid(repaired, out);
  }
}

std::vector<std::string> split_body(std::string_view body) {
  std::vector<std::string> out;
  split_body_into(body, out);
  return out;
}

Result<std::int32_t> parse_int32(std::string_view text) { return parse_integer<std::int32_t>(text); }
Result<std::int64_t> parse_int64(std::string_view text) { return parse_integer<std::int64_t>(text); }

std::optional<double> parse_float(std::string_view t) {
  bool negative = false;
  std::size_t i = 0;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    i = 1;
  }
  // Prices and sizes: at most 15 digits with at most 15 after the point. Their digits make an integer
  // below 2^53 and the divisor a power of ten below 2^53, both exact, and one IEEE division rounds
  // correctly: the same double from_chars gives, without its general machinery.
  {
    static constexpr double pow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    std::uint64_t digits = 0;
    std::size_t count = 0, frac = 0, j = i;
    bool point = false;
    for (; j < t.size(); ++j) {
      const char c = t[j];
      if (c >= '0' && c <= '9') {
        digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
        ++count;
        frac += point;
      } else if (c == '.' && !point) {
        point = true;
      } else {
        break;
      }
    }
    if (j == t.size() && count > 0 && count <= 15) {
      const double v = static_cast<double>(digits) / pow10[frac];
      return negative ? -v : v;
    }
  }
  const std::string_view rest = t.substr(i);
  if (iequals_ascii(rest, "inf") || iequals_ascii(rest, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (iequals_ascii(rest, "nan")) {
    return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  }
  // Strict grammar first: digits [. digits] [e [sign] digits], at least one mantissa digit.
  std::size_t j = i;
  std::size_t int_digits = 0, frac_digits = 0;
  long lead_int = -1;   // index of first non-zero integer digit
  long frac_zeros = 0;  // zeros after the point before the first non-zero digit
  bool frac_nonzero = false;
  while (j < t.size() && is_digit(t[j])) {
    if (lead_int < 0 && t[j] != '0') lead_int = static_cast<long>(int_digits);
    ++int_digits;
    ++j;
  }
  if (j < t.size() && t[j] == '.') {
    ++j;
    while (j < t.size() && is_digit(t[j])) {
      if (!frac_nonzero) {
        if (t[j] == '0')
          ++frac_zeros;
        else
          frac_nonzero = true;
      }
      ++frac_digits;
      ++j;
    }
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  long exponent = 0;
  if (j < t.size() && (t[j] == 'e' || t[j] == 'E')) {
    ++j;
    bool exp_negative = false;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) {
      exp_negative = t[j] == '-';
      ++j;
    }
    if (j >= t.size() || !is_digit(t[j])) return std::nullopt;
    while (j < t.size() && is_digit(t[j])) {
      if (exponent < 100000000) exponent = exponent * 10 + (t[j] - '0');
      ++j;
    }
    if (exp_negative) exponent = -exponent;
  }
  if (j != t.size()) return std::nullopt;

  double value = 0.0;
  const char* first = t.data() + i;  // from_chars takes no '+'; the sign is applied below
  auto res = std::from_chars(first, t.data() + t.size(), value, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Beyond the double range: decide between overflow and underflow from the decimal magnitude.
    long magnitude;
    if (lead_int >= 0) {
      magnitude = static_cast<long>(int_digits) - 1 - lead_int + exponent;
    } else {
      magnitude = -(frac_zeros + 1) + exponent;
    }
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (res.ec != std::errc() || res.ptr != t.data() + t.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

FieldReader::FieldReader(const std::vector<std::string>& fields, int server_version)
    : server_version_(server_version) {
  ends_.reserve(fields.size());
  for (const auto& f : fields) {
    if (!ends_.empty()) text_ += '\0';
    text_ += f;  // a NUL inside a field stays inside it: the ends say where fields stop
    ends_.push_back(static_cast<std::uint32_t>(text_.size()));
  }
}

void FieldReader::reset(std::string_view body) {
  // Storage that one huge message made this large goes back at the first ordinary one after it.
  if (ends_.capacity() > RESET_KEEP_FIELDS && body.size() < RESET_KEEP_FIELDS) std::vector<std::uint32_t>().swap(ends_);
  if (text_.capacity() > RESET_KEEP_TEXT && body.size() < RESET_KEEP_TEXT) std::string().swap(text_);
  ends_.clear();
  pos_ = 0;
  // One pass over an ASCII body (nearly every one) a word at a time: every NUL of a word is a field end.
  std::size_t i = 0;
  if constexpr (WORD_SCAN) {
    for (; i + 8 <= body.size(); i += 8) {
      const std::uint64_t w = load_word(body.data() + i);
      if (w & 0x8080808080808080ULL) break;  // not ASCII: validated and repaired below
      for (std::uint64_t zero = nul_bits(w); zero; zero &= zero - 1)
        ends_.push_back(static_cast<std::uint32_t>(i + first_flag(zero)));
    }
  }
  // The ASCII words end at a character boundary: the rest decides whether the body is valid UTF-8, and
  // its repair leaves the words, and so the NULs found in them, where they were. NUL is a byte of its
  // own in UTF-8, so repairing never moves a field boundary either.
  std::string_view t = body;
  if (is_valid_utf8(body.substr(i))) {
    borrowed_ = body.data();
  } else {
    text_ = utf8_lossy(body);
    borrowed_ = nullptr;
    t = text_;
  }
  for (;;) {
    const std::size_t nul = find_nul(t, i);
    if (nul == t.size()) {
      // No closing NUL: the rest is still a field unless it is empty.
      const std::size_t start = ends_.empty() ? 0 : ends_.back() + 1;
      if (start < t.size()) ends_.push_back(static_cast<std::uint32_t>(t.size()));
      break;
    }
    ends_.push_back(static_cast<std::uint32_t>(nul));
    i = nul + 1;
  }
}

std::vector<std::string> FieldReader::fields() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.emplace_back(field(i));
  return out;
}

std::optional<int> FieldReader::message_id() const {
  if (ends_.empty()) return std::nullopt;
  auto r = parse_int32(field(0));
  if (!r) return std::nullopt;
  return *r;
}

Result<std::int32_t> FieldReader::next_int() {
  if (pos_ >= size()) return err(Error::simple("expected int and found end of message"));
  const std::string_view f = field(pos_++);
  auto r = parse_int32(f);
  if (!r) return err(Error::parse(pos_, std::string(f), r.error().display()));
  return r;
}

Result<std::int64_t> FieldReader::next_long() {
  if (pos_ >= size()) return err(Error::simple("expected long and found end of message"));
  const std::string_view f = field(pos_++);
  auto r = parse_int64(f);
  if (!r) return err(Error::parse(pos_, std::string(f), r.error().display()));
  return r;
}

Result<double> FieldReader::next_double() {
  if (pos_ >= size()) return err(Error::simple("expected double and found end of message"));
  const std::string_view f = field(pos_++);
  if (f.empty() || f == "0" || f == "0.0") return 0.0;
  auto v = parse_float(f);
  if (!v) return err(Error::parse(pos_, std::string(f), "invalid float literal"));
  return *v;
}

Result<std::string_view> FieldReader::next_view() {
  if (pos_ >= size()) return err(Error::simple("expected string and found end of message"));
  return field(pos_++);
}

Result<std::string> FieldReader::next_string() {
  auto f = next_view();
  if (!f) return err(std::move(f).error());
  return std::string(*f);
}

Result<bool> FieldReader::next_bool() {
  if (pos_ >= size()) return err(Error::simple("expected bool and found end of message"));
  return field(pos_++) == "1";
}

std::string FieldReader::render() const {
  std::string out =
      fmt::format("FieldReader {{ position: {}, server_version: {}, fields: [", pos_, server_version_);
  for (std::size_t k = 0; k < size(); ++k) {
    if (k) out += ", ";
    out += '"';
    for (char c : field(k)) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += "] }";
  return out;
}

}  // namespace vantrel::ibkr
