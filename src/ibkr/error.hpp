#pragma once
// The client's errors. Every error shows one fixed display text; callers log or show display().
#include <chrono>
#include <cstddef>
#include <string>
#include <system_error>

#include "common/result.hpp"

namespace vantrel::ibkr {

class Error {
 public:
  enum class Kind {
    Io,
    IntConversion,
    Plain,
    NotImplemented,
    Parse,
    ServerVersion,
    Simple,
    ConnectionReset,
    Shutdown,
    UnexpectedResponse,
    UnexpectedEndOfStream,
    Gateway,
    AlreadySubscribed,
    NoAnswer
  };

  // An empty plain error; exists so Result<void> can hold one.
  Error() = default;

  Kind kind() const { return kind_; }
  std::string display() const { return display_; }
  // Gateway error code for Kind::Gateway, else 0.
  int code() const { return kind_ == Kind::Gateway ? code_ : 0; }
  // The inner text: the gateway's message, the simple error's text, the io text, ...
  const std::string& detail() const { return detail_; }

  // "early eof", "could not resolve to any address", "failed to write whole buffer", ...
  static Error io(std::string text);
  // "<strerror text> (os error <errno>)"
  static Error os(const std::error_code& ec);
  static Error os_errno(int errno_value);
  // A failed name lookup: "<gai_strerror text> (os error <EAI code>)"; for EAI_SYSTEM, the errno's
  // error as os_errno() gives it.
  static Error lookup(int gai_code, int errno_value);
  // The reason alone, e.g. "invalid digit found in string".
  static Error int_conversion(std::string reason);
  // "parse error: <1-based position> - <field> - <reason>"
  static Error parse(std::size_t position, std::string field, std::string reason);
  // A field or value the client's own decoding could not take (a missing field, a tick type or time it
  // does not know, the handshake cut short): "error occurred: {}".
  static Error simple(std::string text);
  // A text that says it all by itself (the connect time-out, an exception's text): shown as it is.
  static Error plain(std::string text);
  static Error not_implemented();
  // "server version {} required, got {}: {}"
  static Error server_version(int required, int actual, std::string feature);
  // "[{}] {}"
  static Error gateway(int code, std::string message);
  // "UnexpectedResponse: {}" with a rendering of the message (FieldReader::render)
  static Error unexpected_response(std::string rendering);
  // The gateway left a request unanswered for as long as it was given: "no answer within 10 s" (whole
  // seconds), "no answer within 250 ms" (otherwise).
  static Error no_answer(std::chrono::milliseconds waited);
  // The gateway took no whole frame for as long as the writer gives one (an io error): "write to the
  // gateway timed out after 10 s", "... after 250 ms", in the form of no_answer.
  static Error write_timed_out(std::chrono::milliseconds waited);
  // The fixed-text kinds: "ConnectionReset", "Shutdown", "UnexpectedEndOfStream", "AlreadySubscribed",
  // "not implemented". Other kinds show their name.
  static Error of(Kind k);

  bool operator==(const Error&) const = default;

 private:
  Error(Kind k, std::string display, std::string detail = {}, int code = 0)
      : kind_(k), code_(code), display_(std::move(display)), detail_(std::move(detail)) {}

  Kind kind_ = Kind::Plain;
  int code_ = 0;
  std::string display_;
  std::string detail_;
};

template <class T>
using Result = vantrel::Result<T, Error>;

}  // namespace vantrel::ibkr
