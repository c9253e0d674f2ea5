/*
 * Checks the gateway client's error values: the kind and exact display text of each factory, the
 * OS-error form, which errors carry a numeric code, that nesting one error's text inside another
 * keeps it searchable, and that Result holds either a value or an error. The table test is where a
 * row goes when a factory or a display format changes.
 */
#include "ibkr/error.hpp"

#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>

namespace vantrel::ibkr {
namespace {

using Kind = Error::Kind;

TEST(IbkrError, DisplayTexts) {
  struct Case {
    const char* name;
    Error error;
    Kind kind;
    const char* display;
  };
  // no_answer and write_timed_out print whole seconds with "s" and anything else in milliseconds,
  // so 1500 ms stays "1500 ms" rather than becoming 1.5 s. Error::of shows the kind's name, except
  // NotImplemented, which reads "not implemented" from either factory. An empty parse field leaves
  // two spaces between its dashes.
  const Case cases[] = {
      {"io", Error::io("early eof"), Kind::Io, "early eof"},
      {"int conversion", Error::int_conversion("invalid digit found in string"), Kind::IntConversion,
       "invalid digit found in string"},
      {"plain", Error::plain("just this"), Kind::Plain, "just this"},
      {"not implemented", Error::not_implemented(), Kind::NotImplemented, "not implemented"},
      {"parse", Error::parse(3, "x", "invalid digit found in string"), Kind::Parse,
       "parse error: 3 - x - invalid digit found in string"},
      {"parse of empty field", Error::parse(1, "", "cannot parse integer from empty string"), Kind::Parse,
       "parse error: 1 -  - cannot parse integer from empty string"},
      {"server version", Error::server_version(146, 145, "SMART depth"), Kind::ServerVersion,
       "server version 146 required, got 145: SMART depth"},
      {"simple", Error::simple("expected int and found end of message"), Kind::Simple,
       "error occurred: expected int and found end of message"},
      {"gateway", Error::gateway(200, "No security definition"), Kind::Gateway,
       "[200] No security definition"},
      {"unexpected response", Error::unexpected_response("msg"), Kind::UnexpectedResponse,
       "UnexpectedResponse: msg"},
      {"no answer, whole seconds", Error::no_answer(std::chrono::seconds(10)), Kind::NoAnswer,
       "no answer within 10 s"},
      {"no answer, below a second", Error::no_answer(std::chrono::milliseconds(250)), Kind::NoAnswer,
       "no answer within 250 ms"},
      {"no answer, seconds and a part", Error::no_answer(std::chrono::milliseconds(1500)), Kind::NoAnswer,
       "no answer within 1500 ms"},
      {"write timed out, whole seconds", Error::write_timed_out(std::chrono::seconds(10)), Kind::Io,
       "write to the gateway timed out after 10 s"},
      {"write timed out, below a second", Error::write_timed_out(std::chrono::milliseconds(300)), Kind::Io,
       "write to the gateway timed out after 300 ms"},
      {"connection reset", Error::of(Kind::ConnectionReset), Kind::ConnectionReset, "ConnectionReset"},
      {"shutdown", Error::of(Kind::Shutdown), Kind::Shutdown, "Shutdown"},
      {"unexpected end", Error::of(Kind::UnexpectedEndOfStream), Kind::UnexpectedEndOfStream,
       "UnexpectedEndOfStream"},
      {"already subscribed", Error::of(Kind::AlreadySubscribed), Kind::AlreadySubscribed,
       "AlreadySubscribed"},
      {"of not implemented", Error::of(Kind::NotImplemented), Kind::NotImplemented, "not implemented"},
  };
  for (const auto& tc : cases) {
    // The loop body is shared by every row, so this names the failing row in the output.
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(tc.error.kind(), tc.kind);
    EXPECT_EQ(tc.error.display(), tc.display);
  }
}

TEST(IbkrError, OsErrorShowsMessageAndNumber) {
  const Error e = Error::os(std::error_code(ECONNREFUSED, std::system_category()));
  EXPECT_EQ(e.kind(), Kind::Io);
  // The system category supplies the message and the number is appended in parentheses, so this
  // text matches only where ECONNREFUSED has the number shown.
  EXPECT_EQ(e.display(), "Connection refused (os error 111)");
  // os_errno must build the same error as os with the system category, checked through Error's
  // equality.
  EXPECT_EQ(Error::os_errno(ECONNREFUSED), e);
}

TEST(IbkrError, CodeOnlyForGatewayErrors) {
  // Only gateway errors keep their code. Every other kind reports 0, so code() alone does not tell
  // a gateway error from the rest.
  EXPECT_EQ(Error::gateway(326, "in use").code(), 326);
  EXPECT_EQ(Error::gateway(326, "in use").detail(), "in use");
  EXPECT_EQ(Error::os_errno(ECONNREFUSED).code(), 0);
  EXPECT_EQ(Error::server_version(146, 145, "SMART depth").code(), 0);
}

TEST(IbkrError, HandshakeErrorNestsEarlyEof) {
  // The connect loop retries on "early eof" anywhere in the text: nesting must keep it visible.
  const Error e = Error::simple("The server may be rejecting connections from this host: " +
                                Error::io("early eof").display());
  // simple adds only its "error occurred: " prefix and io's text is bare, so the nested "early
  // eof" survives unchanged.
  EXPECT_EQ(e.display(), "error occurred: The server may be rejecting connections from this host: early eof");
}

TEST(IbkrError, ResultCarriesErrorOrValue) {
  // A plain value converts to Result implicitly, err() wraps an Error for the failing side, and a
  // default-constructed Result<void> counts as success.
  Result<int> good = 5;
  Result<int> bad = err(Error::of(Kind::Shutdown));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 5);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().display(), "Shutdown");
  Result<void> done;
  EXPECT_TRUE(done.ok());
}

}  // namespace
}  // namespace vantrel::ibkr
