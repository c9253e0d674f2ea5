/*
 * Builds each error kind's two texts: display, the full line callers show, and detail, the inner
 * text alone. The code field is also filled by os and lookup with the errno or EAI value. code()
 * exposes it only for Gateway, but the defaulted == still compares it. Because of that, a test
 * such as == Error::io("early eof") matches only an io error with exactly that text and code 0.
 */
#include "ibkr/error.hpp"

#include <netdb.h>

#include <cstring>

#include <fmt/format.h>

namespace vantrel::ibkr {

Error Error::io(std::string text) { return Error(Kind::Io, text, text); }

Error Error::os(const std::error_code& ec) {
  // An error_code of value 111 gives "<its message> (os error 111)", with the bare message as the
  // detail.
  return Error(Kind::Io, fmt::format("{} (os error {})", ec.message(), ec.value()), ec.message(), ec.value());
}

Error Error::os_errno(int errno_value) { return os(std::error_code(errno_value, std::system_category())); }

Error Error::lookup(int gai_code, int errno_value) {
  // EAI_SYSTEM means the real cause is in errno, so it is reported as that OS error instead of the
  // lookup code.
  if (gai_code == EAI_SYSTEM) return os_errno(errno_value);
  const std::string text = gai_strerror(gai_code);
  return Error(Kind::Io, fmt::format("{} (os error {})", text, gai_code), text, gai_code);
}

Error Error::int_conversion(std::string reason) { return Error(Kind::IntConversion, reason, reason); }

Error Error::parse(std::size_t position, std::string field, std::string reason) {
  return Error(Kind::Parse, fmt::format("parse error: {} - {} - {}", position, field, reason), reason);
}

Error Error::simple(std::string text) {
  return Error(Kind::Simple, fmt::format("error occurred: {}", text), text);
}

Error Error::plain(std::string text) { return Error(Kind::Plain, text, text); }

Error Error::not_implemented() { return Error(Kind::NotImplemented, "not implemented"); }

Error Error::server_version(int required, int actual, std::string feature) {
  return Error(Kind::ServerVersion,
               fmt::format("server version {} required, got {}: {}", required, actual, feature), feature);
}

Error Error::gateway(int code, std::string message) {
  return Error(Kind::Gateway, fmt::format("[{}] {}", code, message), message, code);
}

Error Error::unexpected_response(std::string rendering) {
  return Error(Kind::UnexpectedResponse, fmt::format("UnexpectedResponse: {}", rendering), rendering);
}

namespace {

// "10 s" for whole seconds, "250 ms" otherwise.
std::string duration_text(std::chrono::milliseconds d) {
  const auto ms = d.count();
  // 10000 ms gives "10 s", 250 ms gives "250 ms", and 1500 ms gives "1500 ms", since it is not
  // whole seconds.
  return ms % 1000 == 0 ? fmt::format("{} s", ms / 1000) : fmt::format("{} ms", ms);
}

}  // namespace

Error Error::no_answer(std::chrono::milliseconds waited) {
  return Error(Kind::NoAnswer, "no answer within " + duration_text(waited));
}

Error Error::write_timed_out(std::chrono::milliseconds waited) {
  // This is an Io error, so its kind cannot tell it apart from other I/O failures.
  return io("write to the gateway timed out after " + duration_text(waited));
}

Error Error::of(Kind k) {
  switch (k) {
    case Kind::ConnectionReset:
      return Error(k, "ConnectionReset");
    case Kind::Shutdown:
      return Error(k, "Shutdown");
    case Kind::UnexpectedEndOfStream:
      return Error(k, "UnexpectedEndOfStream");
    case Kind::AlreadySubscribed:
      return Error(k, "AlreadySubscribed");
    case Kind::NotImplemented:
      // This kind goes through not_implemented, so both ways of building it compare equal.
      return not_implemented();
    // Kinds that carry a text: without one they show their name.
    case Kind::Io:
      return Error(k, "Io");
    case Kind::IntConversion:
      return Error(k, "IntConversion");
    case Kind::Plain:
      // A Plain error built from its kind alone has an empty display, which matches the
      // default-constructed Error.
      return Error(k, "");
    case Kind::Parse:
      return Error(k, "Parse");
    case Kind::ServerVersion:
      return Error(k, "ServerVersion");
    case Kind::Simple:
      return Error(k, "Simple");
    case Kind::UnexpectedResponse:
      return Error(k, "UnexpectedResponse");
    case Kind::Gateway:
      return Error(k, "Gateway");
    case Kind::NoAnswer:
      return Error(k, "NoAnswer");
  }
  // Reached only for a value outside the enumerators, since every listed kind returns above.
  return Error(k, "");
}

}  // namespace vantrel::ibkr
