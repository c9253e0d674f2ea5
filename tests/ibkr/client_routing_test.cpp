// The client after the set-up: routing of every incoming message, request ids, writes, release and the
// bounds that end a connection.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ibkr/client.hpp"
#include "ibkr/client_state.hpp"
#include "ibkr/connection.hpp"
#include "common/log.hpp"
#include "ibkr/router.hpp"
#include "proto/messages.hpp"
#include "runtime/executor.hpp"
#include "runtime/task.hpp"
#include "support/fake_gateway.hpp"
#include "support/log_capture.hpp"
#include "support/shorter_bound.hpp"

namespace vantrel::ibkr {
namespace {

using namespace std::string_literals;
using gateway_proto::error_message;
using ::testing::ElementsAre;
using vantrel::testing::FakeGateway;
using vantrel::testing::LogCapture;
using vantrel::testing::MessageReader;
constexpr std::string_view CLIENT = log::IBKR_CLIENT_TARGET;

// Wraps gateway_proto::tick_string with the fixed value 48, so every message it builds splits into
// the five fields "46", "6", the request id, "48" and the value, as the expectations below show.
FieldWriter tick_string(std::int32_t request_id, std::string_view value) {
  return gateway_proto::tick_string(request_id, 48, value);
}

// Builds the two-field body "999", tag that every test request uses; the responder and the frame
// filters below pick out the client's requests by that leading "999".
FieldWriter request(std::string_view tag) {
  FieldWriter m;
  m.push(std::int32_t{999}).push(tag);
  return m;
}

// ---- Pure: the routing decision ----

std::string body_of(const std::vector<std::string>& fields) {
  // Each field is followed by a NUL, so {"4", "2"} becomes "4\0" "2\0", and an empty vector gives
  // an empty body.
  std::string body;
  for (const auto& f : fields) body += f + '\0';
  return body;
}

// The reader's way: body_routing first, then the decision on the raw body.
RouteDecision decide(std::string_view body, FieldReader& scratch) {
  // The server version comes from the scratch reader, so the same body can be judged at 187 or 194
  // just by building the scratch with that version.
  return route_decision(body, body_routing(body, scratch.server_version()), scratch);
}

TEST(IbkrClientRouting, DecisionPerMessage) {
  using spdlog::level::err;
  using spdlog::level::info;
  using spdlog::level::warn;
  // An empty deliver_to means no request receives the message; an empty log means the decision
  // writes no line.
  struct Case {
    const char* name;
    int sv;
    std::vector<std::string> fields;
    std::optional<std::int32_t> deliver_to;
    std::optional<LogLine> log;
  };
  // Per these cases, codes 2100 through 2169 only log a warning and reach no request, while 2170
  // and other codes with a request id are delivered and logged at info. Id -1 is logged at error
  // and delivered nowhere. At 187 the error message carries the extra "2" field before the request
  // id; at 194 it does not.
  const Case cases[] = {
      {"notice for a request",
       187,
       {"4", "2", "9001", "2104", "farm OK"},
       std::nullopt,
       LogLine{warn, "Warning - Request ID: 9001, Code: 2104, Message: farm OK"}},
      {"first notice code",
       187,
       {"4", "2", "-1", "2100", "a"},
       std::nullopt,
       LogLine{warn, "Warning - Request ID: -1, Code: 2100, Message: a"}},
      {"last notice code at 194",
       194,
       {"4", "9000", "2169", "b", "", "1"},
       std::nullopt,
       LogLine{warn, "Warning - Request ID: 9000, Code: 2169, Message: b"}},
      {"error for a request",
       187,
       {"4", "2", "9000", "200", "No security definition"},
       9000,
       LogLine{info, "Error message - Request ID: 9000, Code: 200, Message: No security definition"}},
      {"error for a request at 194",
       194,
       {"4", "9000", "200", "No security definition", "", "1"},
       9000,
       LogLine{info, "Error message - Request ID: 9000, Code: 200, Message: No security definition"}},
      {"2170 reaches the request",
       187,
       {"4", "2", "9003", "2170", "c"},
       9003,
       LogLine{info, "Error message - Request ID: 9003, Code: 2170, Message: c"}},
      {"error for no request",
       187,
       {"4", "2", "-1", "200", "x"},
       std::nullopt,
       LogLine{err, "Error - Request ID: -1, Code: 200, Message: x"}},
      {"1100 after the set-up",
       187,
       {"4", "2", "-1", "1100", "lost"},
       std::nullopt,
       LogLine{err, "Error - Request ID: -1, Code: 1100, Message: lost"}},
      {"missing text",
       187,
       {"4", "2", "9000", "354"},
       9000,
       LogLine{info, "Error message - Request ID: 9000, Code: 354, Message: Unknown error"}},
      {"tick string", 187, {"46", "6", "9002", "48", "1;2;3;4;5;false"}, 9002, std::nullopt},
      {"depth row", 187, {"12", "1", "9004", "0", "0", "1", "1.5", "100"}, 9004, std::nullopt},
      {"tick by tick", 187, {"99", "9005", "1", "0", "1", "1", "0", "X", ""}, 9005, std::nullopt},
      {"kind without request id", 187, {"9", "1", "5"}, std::nullopt, std::nullopt},
      {"unknown kind", 187, {"777", "9000"}, std::nullopt, std::nullopt},
      {"empty message", 187, {}, std::nullopt, std::nullopt},
  };
  // Each case gets a fresh empty scratch reader at its own version, so one case's fields cannot
  // leak into the next.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    FieldReader scratch({}, tc.sv);
    const auto d = decide(body_of(tc.fields), scratch);
    EXPECT_EQ(d.deliver_to, tc.deliver_to);
    EXPECT_EQ(d.log, tc.log);
  }
}

// An error message whose code cannot be read still goes to its request, whose decoder reports it.
TEST(IbkrClientRouting, UnreadableErrorMessageGoesToItsRequest) {
  FieldReader scratch({}, 187);
  // The code field "x" is not a number, yet the request id 9000 before it can still be read.
  const auto d = decide(body_of({"4", "2", "9000", "x", "text"}), scratch);
  EXPECT_EQ(d.deliver_to, 9000);
  ASSERT_TRUE(d.log);
  // The undecodable case is logged at warn, not at the info or error levels that decoded error
  // messages get.
  EXPECT_EQ(d.log->level, spdlog::level::warn);
}

// The reader decides from the raw body, for every shape of body: error messages at both layouts,
// notices, unreadable and invalid UTF-8 ones (whose lines show the repaired text and the message as it
// came, not where its decoder stopped), kinds with and without request ids, malformed bodies.
// body_routing reads what the split message holds. One scratch message serves every body at 187, as in
// the reader, starting from stale fields.
TEST(IbkrClientRouting, RawBodyDecisions) {
  using spdlog::level::err;
  using spdlog::level::info;
  using spdlog::level::warn;
  struct Case {
    const char* name;
    int sv;
    std::string body;
    std::optional<std::int32_t> request_id;  // as body_routing reads it
    std::optional<std::int32_t> deliver_to;
    std::optional<LogLine> log;
  };
  // The UTF-8 encoding of U+FFFD, which stands in for each invalid byte sequence in the expected
  // log text.
  const std::string fffd = "\xEF\xBF\xBD";
  // Common head of the warning for an error message that cannot be decoded; each case appends the
  // split fields and the reason the decoder gave.
  const std::string undecodable = "could not decode error message FieldReader { position: 0, server_version: 187, ";
  // The "without closing NUL" cases show that a last field with no trailing NUL still counts. The
  // contract data and option computation cases show that whether a version field comes before the
  // request id depends on the server version: at 150 a record version of 3 yields an id and 2
  // yields none, while 164 and 156 read the id right after the kind. Malformed ids, whether empty,
  // out of range or holding invalid UTF-8, give no route and no line.
  const Case cases[] = {
      {"notice", 187, "4\0002\0009001\0002104\0farm OK\0"s, 9001, std::nullopt,
       LogLine{warn, "Warning - Request ID: 9001, Code: 2104, Message: farm OK"}},
      {"notice at 194", 194, "4\0009000\0002169\0b\0\0001\0"s, 9000, std::nullopt,
       LogLine{warn, "Warning - Request ID: 9000, Code: 2169, Message: b"}},
      {"error for a request", 187, "4\0002\0009000\000200\0No security definition\0"s, 9000, 9000,
       LogLine{info, "Error message - Request ID: 9000, Code: 200, Message: No security definition"}},
      {"error for a request at 194", 194, "4\0009000\000200\0No security\0\0001700000000000\0"s, 9000, 9000,
       LogLine{info, "Error message - Request ID: 9000, Code: 200, Message: No security"}},
      {"error for no request", 187, "4\0002\000-1\000200\0x\0"s, -1, std::nullopt,
       LogLine{err, "Error - Request ID: -1, Code: 200, Message: x"}},
      {"error at 194 for no request", 194, "4\000-1\0001100\0lost\0"s, -1, std::nullopt,
       LogLine{err, "Error - Request ID: -1, Code: 1100, Message: lost"}},
      {"error without text", 187, "4\0002\0009000\000354\0"s, 9000, 9000,
       LogLine{info, "Error message - Request ID: 9000, Code: 354, Message: Unknown error"}},
      {"error without closing NUL", 187, "4\0002\0009000\000200\0no closing"s, 9000, 9000,
       LogLine{info, "Error message - Request ID: 9000, Code: 200, Message: no closing"}},
      {"error with an unreadable code", 187, "4\0002\0009000\0x\0text\0"s, 9000, 9000,
       LogLine{warn, undecodable + R"(fields: ["4", "2", "9000", "x", "text"] }: parse error: 4 - x - )"
                                   "invalid digit found in string"}},
      {"error without request id", 187, "4\0002\0"s, std::nullopt, std::nullopt,
       LogLine{warn, undecodable + R"(fields: ["4", "2"] }: error occurred: expected int and found end )"
                                   "of message"}},
      {"error id alone", 187, "4\0"s, std::nullopt, std::nullopt,
       LogLine{warn, undecodable + R"(fields: ["4"] }: error occurred: expected int and found end of message)"}},
      {"error with invalid UTF-8 text", 187, "4\0002\0009000\000200\0caf\xC3\0"s, 9000, 9000,
       LogLine{info, "Error message - Request ID: 9000, Code: 200, Message: caf" + fffd}},
      {"notice with invalid UTF-8 text", 187, "4\0002\000-1\0002104\0\xFF\xFE ok\0"s, -1, std::nullopt,
       LogLine{warn, "Warning - Request ID: -1, Code: 2104, Message: " + fffd + fffd + " ok"}},
      {"error with invalid UTF-8 request id", 187,
       "4\0002\00090\xFF"
       "00\000200\0t\0"s,
       std::nullopt, std::nullopt,
       LogLine{warn, undecodable + R"(fields: ["4", "2", "90)" + fffd + R"(00", "200", "t"] }: parse error: 3 - 90)" +
                         fffd + "00 - invalid digit found in string"}},
      {"error with invalid UTF-8 code", 187, "4\0002\0009000\00020\x80\0t\0"s, 9000, 9000,
       LogLine{warn, undecodable + R"(fields: ["4", "2", "9000", "20)" + fffd + R"(", "t"] }: parse error: 4 - 20)" +
                         fffd + " - invalid digit found in string"}},
      {"tick string", 187,
       "46\0006\0009002\00048\0"
       "1;2;3\0"s,
       9002, 9002, std::nullopt},
      {"tick string with invalid UTF-8 value", 187, "46\0006\0009002\00048\0\xC0\xAF\0"s, 9002, 9002, std::nullopt},
      {"depth row", 187, "12\0001\0009004\0000\0000\0001\0001.5\000100\0"s, 9004, 9004, std::nullopt},
      {"depth L2 row", 187, "13\0001\0009001\0003\0NSDQ\0002\0000\000187.42\000200\0001\0"s, 9001, 9001,
       std::nullopt},
      {"tick by tick", 187, "99\0009005\0001\0000\0001\0001\0000\0X\0\0"s, 9005, 9005, std::nullopt},
      {"contract data, record version 3", 150, "10\0003\0009002\0AAPL\0"s, 9002, 9002, std::nullopt},
      {"contract data, record version 2", 150, "10\0002\0AAPL\0"s, std::nullopt, std::nullopt, std::nullopt},
      {"contract data at 164", 164, "10\0009000\0AAPL\0"s, 9000, 9000, std::nullopt},
      {"option computation at 155", 155, "21\0006\0009003\00013\0"s, 9003, 9003, std::nullopt},
      {"option computation at 156", 156, "21\0009003\00013\0"s, 9003, 9003, std::nullopt},
      {"kind without request id", 187, "9\0001\0005\0"s, std::nullopt, std::nullopt, std::nullopt},
      {"unknown kind", 187, "777\0009000\0"s, std::nullopt, std::nullopt, std::nullopt},
      {"message id no integer", 187, "abc\0009000\0"s, std::nullopt, std::nullopt, std::nullopt},
      {"message id with invalid UTF-8", 187, "4\xFF\0002\0009000\000200\0t\0"s, std::nullopt, std::nullopt,
       std::nullopt},
      {"message id out of range", 187, "99999999999\0002\0009000\0"s, std::nullopt, std::nullopt, std::nullopt},
      {"request id missing", 187, "46\0006\0"s, std::nullopt, std::nullopt, std::nullopt},
      {"request id empty", 187, "46\0006\0\00048\0"s, std::nullopt, std::nullopt, std::nullopt},
      {"request id without closing NUL", 187, "46\0006\0009002"s, 9002, 9002, std::nullopt},
      {"request id out of range", 187, "46\0006\00099999999999\0"s, std::nullopt, std::nullopt, std::nullopt},
      {"request id with plus sign", 187, "46\0006\000+9002\0"s, 9002, 9002, std::nullopt},
      {"empty body", 187, "", std::nullopt, std::nullopt, std::nullopt},
      {"lone NUL", 187, "\0"s, std::nullopt, std::nullopt, std::nullopt},
      {"NULs only", 187, "\0\0\0\0\0\0\0\0\0\0"s, std::nullopt, std::nullopt, std::nullopt},
      {"id without NUL", 187, "13"s, std::nullopt, std::nullopt, std::nullopt},
      {"many fields", 187, "46\0006\0009002\0"s + std::string(200, 'x') + "\0a\0\0b\0"s, 9002, 9002, std::nullopt},
  };
  // A single 187 scratch is reused for every 187 case and starts out holding unrelated fields, so
  // the test shows that route_decision never relies on what the scratch held before.
  FieldReader scratch187({"stale", "fields", "of", "an", "earlier", "message"}, 187);
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const FieldReader split(split_body(tc.body), tc.sv);
    const BodyRouting raw = body_routing(tc.body, tc.sv);
    // body_routing, read straight from the raw bytes, must agree with a full split: the same
    // message id and field count, plus the request id the case expects.
    EXPECT_EQ(raw, (BodyRouting{split.message_id(), tc.request_id, split.size()}));
    FieldReader other_sv({}, tc.sv);
    // Cases at other versions get a fresh scratch, since the shared one is fixed at 187.
    FieldReader& scratch = tc.sv == 187 ? scratch187 : other_sv;
    const RouteDecision got = route_decision(tc.body, raw, scratch);
    EXPECT_EQ(got.deliver_to, tc.deliver_to);
    EXPECT_EQ(got.log, tc.log);
  }
}

// ---- Against the fake gateway ----

class IbkrClient : public ::testing::Test {
 protected:
  // Returns nullptr when connecting fails, after recording the error as a test failure, so each
  // test follows this with ASSERT_TRUE.
  std::shared_ptr<GatewayClient> connect() {
    auto r = runtime::block_on(connect_once(gw.address(), 1100));
    EXPECT_TRUE(r.ok()) << r.error().display();
    return r.ok() ? *r : nullptr;
  }
  // The request carries the tag "req<id>", which lets the frame checks tell one request from
  // another; a failed send yields a default Subscription.
  Subscription open(GatewayClient& c, std::int32_t id, std::optional<FieldWriter> cancel = std::nullopt) {
    auto r = runtime::block_on(c.send_request(id, request("req" + std::to_string(id)), std::move(cancel)));
    EXPECT_TRUE(r.ok()) << r.error().display();
    return r.ok() ? std::move(*r) : Subscription();
  }
  // The fields of the next message, or {"<end>"} / {"<timeout>"}.
  std::vector<std::string> next_fields(Subscription& s) {
    // Only an empty result from the reader becomes "<timeout>"; the "<end>" marker is passed
    // through as the fields the reader returned.
    auto fields = reader.next_within(s);
    if (!fields) return {"<timeout>"};
    return *fields;
  }

  // The forwarders' way of taking messages: false at the end of the stream or after five seconds.
  static bool next_frames_within(Subscription& s, FrameBatch& out) {
    // An empty result, where no answer came in time, is treated the same as the end of the stream.
    return vantrel::testing::next_frames_within(s, out).value_or(false);
  }

  MessageReader reader;
  LogCapture logs;
  FakeGateway gw;
};

TEST_F(IbkrClient, RequestIsWrittenWholeAfterTheRouteOpened) {
  auto c = connect();
  ASSERT_TRUE(c);
  // The gateway answers before the client could have returned from the write.
  gw.set_responder([&](const vantrel::testing::ReceivedFrame& f) -> std::vector<FieldWriter> {
    if (f.fields.at(0) != "999") return {};
    return {tick_string(9000, "answer")};
  });
  auto sub = open(*c, 9000);
  EXPECT_EQ(sub.request_id(), 9000);
  auto f = gw.wait_for_frame([](const auto& fr) { return fr.fields.at(0) == "999"; });
  ASSERT_TRUE(f);
  // The gateway must see exactly the two NUL-terminated fields, with nothing cut off or added.
  EXPECT_EQ(f->body, "999\0req9000\0"s);
  EXPECT_THAT(next_fields(sub), ElementsAre("46", "6", "9000", "48", "answer"));
}

TEST_F(IbkrClient, ErrorMessagesAreSortedByCodeAndRequestId) {
  auto c = connect();
  ASSERT_TRUE(c);
  auto s9000 = open(*c, 9000);
  auto s9001 = open(*c, 9001);
  const int sv = gw.server_version();
  // All five messages come over one connection in order, so once s9001 sees the marker every
  // earlier message has been routed and logged, and the log checks below do not race the reader.
  gw.send(0, error_message(sv, 9001, 2104, "farm OK"));  // never reaches 9001
  gw.send(0, error_message(sv, -1, 200, "orphan"));      // reaches nobody
  gw.send(0, error_message(sv, 9000, 200, "No security definition"));
  gw.send(0, error_message(sv, -1, 1100, "Connectivity lost"));
  gw.send(0, tick_string(9001, "marker"));

  EXPECT_THAT(next_fields(s9000), ElementsAre("4", "2", "9000", "200", "No security definition"));
  EXPECT_THAT(next_fields(s9001), ElementsAre("46", "6", "9001", "48", "marker"));
  EXPECT_THAT(logs.messages(spdlog::level::warn, CLIENT),
              ElementsAre("Warning - Request ID: 9001, Code: 2104, Message: farm OK"));
  EXPECT_THAT(logs.messages(spdlog::level::err, CLIENT),
              ElementsAre("Error - Request ID: -1, Code: 200, Message: orphan",
                          "Error - Request ID: -1, Code: 1100, Message: Connectivity lost"));
  EXPECT_THAT(logs.messages(spdlog::level::info, CLIENT),
              ElementsAre("Error message - Request ID: 9000, Code: 200, Message: No security definition"));
}

TEST_F(IbkrClient, SetupNoticeCodeIsAnErrorAfterTheSetup) {
  gw.set_setup_prelude({error_message(187, -1, 1100, "Connectivity lost")});
  auto c = connect();
  ASSERT_TRUE(c);
  gw.send(0, error_message(187, -1, 1100, "Connectivity lost"));
  EXPECT_TRUE(logs.wait_for_message(spdlog::level::err, CLIENT,
                                    "Error - Request ID: -1, Code: 1100, Message: Connectivity lost",
                                    std::chrono::seconds(5)));
  EXPECT_THAT(logs.messages(spdlog::level::info, CLIENT), ElementsAre("[1100] Connectivity lost"));
}

TEST_F(IbkrClient, MessagesForAReleasedOrUnknownRequestAreDropped) {
  auto c = connect();
  ASSERT_TRUE(c);
  auto gone = open(*c, 9000);
  auto live = open(*c, 9001);
  // Releasing a second time must be a no-op.
  gone.release();
  gone.release();  // idempotent
  gw.send(0, tick_string(9000, "late"));
  gw.send(0, tick_string(4242, "stray"));
  // The marker comes last, so by the time live reads it the two messages before it have already
  // been dropped.
  gw.send(0, tick_string(9001, "marker"));
  EXPECT_THAT(next_fields(live), ElementsAre("46", "6", "9001", "48", "marker"));
  // A released subscription ends instead of receiving the "late" message sent to its id.
  EXPECT_THAT(next_fields(gone), ElementsAre("<end>"));
}

TEST_F(IbkrClient, RequestIdsStartAt9000ForEveryClient) {
  auto first = connect();
  ASSERT_TRUE(first);
  // Five calls take 9000 to 9004, so the sixth returns 9005. The second client then counts from
  // 9000 on its own, and the first continues at 9006.
  for (int i = 0; i < 5; ++i) first->next_request_id();
  EXPECT_EQ(first->next_request_id(), 9005);
  auto second = connect();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->next_request_id(), 9000);
  EXPECT_EQ(second->next_request_id(), 9001);
  EXPECT_EQ(first->next_request_id(), 9006);
}

TEST_F(IbkrClient, ConcurrentRequestIdsAreDistinct) {
  auto c = connect();
  ASSERT_TRUE(c);
  std::vector<std::vector<std::int32_t>> got(4);
  std::vector<std::thread> threads;
  for (auto& ids : got) {
    threads.emplace_back([&c, &ids] {
      // Each thread appends only to its own vector; the client is the only thing the threads
      // share.
      for (int i = 0; i < 1000; ++i) ids.push_back(c->next_request_id());
    });
  }
  for (auto& t : threads) t.join();
  std::vector<std::int32_t> all;
  for (auto& ids : got) all.insert(all.end(), ids.begin(), ids.end());
  std::sort(all.begin(), all.end());
  // Four threads times 1000 calls gives 4000 ids. Sorted, bounded by 9000 and 12999 and free of
  // duplicates, they must be exactly the contiguous range.
  ASSERT_EQ(all.size(), 4000u);
  EXPECT_EQ(all.front(), 9000);
  EXPECT_EQ(all.back(), 12999);
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST_F(IbkrClient, SameRequestIdTwiceIsRefused) {
  auto c = connect();
  ASSERT_TRUE(c);
  auto sub = open(*c, 9000);
  // Id 9000 is still held by sub, so the second send is refused instead of taking over the route.
  auto again = runtime::block_on(c->send_request(9000, request("dup")));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().display(), "AlreadySubscribed");
}

TEST_F(IbkrClient, ReleaseSendsTheCancelOnce) {
  auto c = connect();
  ASSERT_TRUE(c);
  FieldWriter cancel;
  cancel.push(msg::CANCEL_MKT_DEPTH).push(std::int32_t{1}).push(std::int32_t{9000}).push(false);
  {
    auto sub = open(*c, 9000, cancel);
    Subscription moved = std::move(sub);
    // After the move, only moved holds the cancel, so this release writes nothing; the second
    // release of moved writes nothing either. Exactly one cancel frame must appear.
    sub.release();  // the moved-from one has nothing to cancel
    moved.release();
    moved.release();
  }
  auto plain = open(*c, 9001);  // no cancel given: nothing is sent on release
  plain.release();
  // Let whatever was queued reach the gateway, then look at what came after the requests.
  auto marker = open(*c, 9002);
  ASSERT_TRUE(
      gw.wait_for_frame([](const auto& f) { return f.fields.size() > 1 && f.fields[1] == "req9002"; }));
  std::vector<std::vector<std::string>> after_setup;
  for (const auto& f : gw.frames(0)) {
    // The first two frames recorded on connection 0 are skipped; only the frames from index 2 on
    // are compared.
    if (f.index >= 2) after_setup.push_back(f.fields);
  }
  EXPECT_THAT(after_setup, ElementsAre(ElementsAre("999", "req9000"), ElementsAre("11", "1", "9000", "0"),
                                       ElementsAre("999", "req9001"), ElementsAre("999", "req9002")));
}

// A subscription left unread holds nobody else: the reader goes on routing to the others, and the slow
// one still gets every message, in order, when it reads.
TEST_F(IbkrClient, UnreadSubscriptionDoesNotHoldTheOthers) {
  auto c = connect();
  ASSERT_TRUE(c);
  auto slow = open(*c, 9000);
  auto other = open(*c, 9001);
  constexpr std::size_t n = 5000;
  // None of the 5000 messages for 9000 is read before the message for 9001 is expected, so routing
  // must not wait on slow.
  for (std::size_t i = 0; i < n; ++i) gw.send(0, tick_string(9000, std::to_string(i)));
  gw.send(0, tick_string(9001, "behind the flood"));
  EXPECT_THAT(next_fields(other), ElementsAre("46", "6", "9001", "48", "behind the flood"));
  for (std::size_t i = 0; i < n; ++i) {
    auto fields = next_fields(slow);
    ASSERT_EQ(fields.size(), 5u);
    ASSERT_EQ(fields[4], std::to_string(i));
  }
}

// Past the byte bound over all routes the reader stops reading the socket rather than buffer without
// end; releasing the subscription that holds the bytes frees it.
TEST_F(IbkrClient, ByteBoundHoldsTheReaderUntilReleased) {
  // The same gate at a bound a few frames pass.
  constexpr std::size_t BOUND = 256 * 1024;
  // The bound object stays alive for the whole test, so every step below runs under the 256 KiB
  // bound.
  const vantrel::testing::RouteBufferBytes bound(BOUND);
  auto c = connect();
  ASSERT_TRUE(c);
  auto slow = open(*c, 9000);
  auto other = open(*c, 9001);
  const std::string big(60 * 1024, 'x');
  // Whatever the socket buffers hold, the reader meets the bound before it reads the marker: past it by
  // more than the reader takes in the read that crosses it, and than the batch that slow takes, each at
  // most one read and the part of a frame left from the read before.
  const std::size_t reads = 2 * (detail::SOCKET_READ_SIZE + big.size());
  // BOUND / big.size() is 262144 / 61440, which is 4. The reads margin is at least 2 * 61440,
  // which lifts the quotient to at least 385024 / 61440, or 6, so n is at least 7 frames of 60 KiB
  // each.
  const std::size_t n = (BOUND + reads) / big.size() + 1;
  for (std::size_t i = 0; i < n; ++i) gw.send(0, tick_string(9000, big));
  gw.send(0, tick_string(9001, "behind the flood"));
  // slow takes one message, yet the bytes it leaves in its route still keep the reader past the
  // bound.
  EXPECT_THAT(next_fields(slow), ElementsAre("46", "6", "9000", "48", big));
  // Half a second with nothing for other shows that the reader has stopped, not just that it is
  // slow.
  EXPECT_FALSE(reader.next_within(other, std::chrono::milliseconds(500)))
      << "the reader should be held by the bound";
  // Releasing slow drops the bytes it held, and the reader goes on to the marker.
  slow.release();
  EXPECT_THAT(next_fields(other), ElementsAre("46", "6", "9001", "48", "behind the flood"));
}

// Batches of raw bodies, as the forwarders take them: across many reads, with the batches going back
// to the reader and coming again, each request gets all of its messages in order and none of another's;
// what a one-message read left of its batch comes first, and the end leaves the batch empty.
TEST_F(IbkrClient, BatchesOfBodiesKeepEachRequestsMessagesInOrder) {
  auto c = connect();
  ASSERT_TRUE(c);
  auto a = open(*c, 9000);
  auto b = open(*c, 9001);
  constexpr int n = 4000;
  std::vector<std::string> sent_a, sent_b;
  for (int i = 0; i < n; ++i) {
    // Between 0 and 60 dots are added, so frame sizes vary and frames split across socket reads at
    // changing points.
    sent_a.push_back("a" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 61), '.'));
    gw.send(0, tick_string(9000, sent_a.back()));
    // b receives every third message, i = 0, 3, ..., 3999, which is 1334 messages mixed in with
    // a's 4000.
    if (i % 3 == 0) {
      sent_b.push_back("b" + std::to_string(i));
      gw.send(0, tick_string(9001, sent_b.back()));
    }
  }
  // Closing after the last send makes both streams end, which ends the drain loops.
  gw.close(0);
  // One message is taken singly first, so a's drain must begin at sent_a[1], starting with what
  // rest returns.
  EXPECT_THAT(next_fields(a), ElementsAre("46", "6", "9000", "48", sent_a[0]));
  auto drain = [&](Subscription& s) {
    std::vector<std::string> got;
    auto take = [&](const FrameBatch& batch) {
      for (std::size_t i = 0; i < batch.size(); ++i) {
        const auto fields = split_body(batch.body(i));
        EXPECT_EQ(fields.size(), 5u);
        if (fields.size() == 5u) got.push_back(fields[4]);
      }
    };
    // rest yields what is left of the batch that the single-message read took, which must come
    // before any later batch.
    take(reader.rest(s));
    FrameBatch batch;
    // The batch starts out holding a body that splits into one field. If next_frames_within
    // appended to the batch instead of replacing its contents, the five-field check would fail.
    batch.push_back("stale body of an earlier batch");
    while (next_frames_within(s, batch)) {
      EXPECT_FALSE(batch.empty());
      take(batch);
    }
    // When the stream ends, the batch must be emptied and not left holding the last messages.
    EXPECT_TRUE(batch.empty()) << "the end leaves nothing behind";
    return got;
  };
  EXPECT_EQ(drain(a), std::vector<std::string>(sent_a.begin() + 1, sent_a.end()));
  EXPECT_EQ(drain(b), sent_b);
}

// A batch read to its end one message at a time leaves nothing behind: the next batch is the next read's.
TEST_F(IbkrClient, BatchesOfBodiesAfterNextStartWhereNextStopped) {
  auto c = connect();
  ASSERT_TRUE(c);
  auto a = open(*c, 9000);
  gw.send(0, tick_string(9000, "alone"));
  // The single message fills and empties its batch, so "later" must come in a new batch of size
  // one, with nothing repeated.
  EXPECT_THAT(next_fields(a), ElementsAre("46", "6", "9000", "48", "alone"));
  gw.send(0, tick_string(9000, "later"));
  FrameBatch batch;
  ASSERT_TRUE(next_frames_within(a, batch));
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_THAT(split_body(batch.body(0)), ElementsAre("46", "6", "9000", "48", "later"));
}

TEST_F(IbkrClient, SlowConsumerGetsEveryMessageInOrder) {
  auto c = connect();
  ASSERT_TRUE(c);
  auto sub = open(*c, 9000);
  const std::size_t n = 3000;
  // The 3000 messages all go out before the first read, so the whole backlog sits buffered and is
  // read in order.
  for (std::size_t i = 0; i < n; ++i) gw.send(0, tick_string(9000, std::to_string(i)));
  for (std::size_t i = 0; i < n; ++i) {
    auto fields = next_fields(sub);
    ASSERT_EQ(fields.size(), 5u);
    ASSERT_EQ(fields[4], std::to_string(i));
  }
}

TEST_F(IbkrClient, OversizeFrameEndsTheConnection) {
  auto c = connect();
  ASSERT_TRUE(c);
  auto a = open(*c, 9000);
  auto b = open(*c, 9001);
  gw.send(0, tick_string(9000, "before"));
  // Per the expected error text, this four-byte length prefix announces 16777217 bytes, one over
  // the limit. The frame sent before it must still be delivered before both subscriptions end.
  gw.send_raw(0, "\x01\x00\x00\x01"s);  // MAX_FRAME_LENGTH + 1
  EXPECT_THAT(next_fields(a), ElementsAre("46", "6", "9000", "48", "before"));
  EXPECT_THAT(next_fields(a), ElementsAre("<end>"));
  EXPECT_THAT(next_fields(b), ElementsAre("<end>"));
  EXPECT_THAT(
      logs.messages(spdlog::level::err, CLIENT),
      ElementsAre("Gateway connection closed after a protocol error: frame length 16777217 exceeds the "
                  "limit of 16777216 bytes"));
  // The protocol error closes the socket, not just the routes.
  EXPECT_TRUE(gw.wait_closed(0));
  // Once the connection is ended, a new request fails with the same error that ended it.
  auto after = runtime::block_on(c->send_request(9002, request("late")));
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().display(), "frame length 16777217 exceeds the limit of 16777216 bytes");
}

TEST_F(IbkrClient, GatewayClosingEndsOpenRequestsAfterWhatWasBuffered) {
  auto c = connect();
  ASSERT_TRUE(c);
  auto a = open(*c, 9000);
  gw.send(0, tick_string(9000, "last words"));
  // The length prefix announces 16 bytes, but only the seven of "partial" follow before the close.
  gw.send_raw(0, "\x00\x00\x00\x10partial"s);  // cut off mid-frame
  gw.close(0);
  EXPECT_THAT(next_fields(a), ElementsAre("46", "6", "9000", "48", "last words"));
  EXPECT_THAT(next_fields(a), ElementsAre("<end>"));
  // A stream that has ended keeps reporting "<end>" on later reads.
  EXPECT_THAT(next_fields(a), ElementsAre("<end>"));
  auto after = runtime::block_on(c->send_request(9001, request("late")));
  ASSERT_FALSE(after.ok());
  // After the gateway closes, a send fails with "ConnectionReset" and does not reopen the route.
  EXPECT_EQ(after.error().display(), "ConnectionReset");
}

TEST_F(IbkrClient, LastHolderClosesTheSocketAndEndsOpenRequests) {
  auto c = connect();
  ASSERT_TRUE(c);
  auto sub = open(*c, 9000);
  std::weak_ptr<GatewayClient> weak = c;
  auto second_holder = c;
  c.reset();
  // While second_holder still owns the client, the socket must stay open for the whole 200 ms
  // wait.
  EXPECT_FALSE(gw.wait_closed(0, std::chrono::milliseconds(200))) << "another holder keeps it open";
  second_holder.reset();
  // Once the last shared owner is gone, the client is destroyed, which closes the socket and ends
  // sub.
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(gw.wait_closed(0));
  EXPECT_THAT(next_fields(sub), ElementsAre("<end>"));
  // The client no longer exists, so release must return without writing a cancel.
  sub.release();  // after the client is gone: no cancel, no crash
}

TEST_F(IbkrClient, GarbageFrameIsDroppedAndTheConnectionGoesOn) {
  auto c = connect();
  ASSERT_TRUE(c);
  auto sub = open(*c, 9000);
  // This six-byte body has no kind the reader knows, and the empty frame after it has no fields;
  // both are dropped without ending the connection.
  gw.send_raw(0, "\x00\x00\x00\x06\xff\xfe\x00zz\x00"s);  // no known kind
  gw.send_raw(0, "\x00\x00\x00\x00"s);                    // empty body
  gw.send(0, tick_string(9000, "still here"));
  // The message after the two dropped frames still reaches 9000, showing that the reader stayed in
  // step with the frame boundaries.
  EXPECT_THAT(next_fields(sub), ElementsAre("46", "6", "9000", "48", "still here"));
}

}  // namespace
}  // namespace vantrel::ibkr
