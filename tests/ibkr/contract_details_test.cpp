// The contract-details request and the company info against the fake gateway.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "ibkr/connection.hpp"
#include "ibkr/contract.hpp"
#include "proto/handshake.hpp"
#include "proto/messages.hpp"
#include "proto/server.hpp"
#include "runtime/executor.hpp"
#include "support/fake_gateway.hpp"
#include "support/log_capture.hpp"
#include "support/resident_peak.hpp"
#include "support/shorter_bound.hpp"

namespace vantrel::ibkr {
namespace {

using gateway_proto::ContractDataRecord;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using vantrel::testing::FakeGateway;
using vantrel::testing::LogCapture;
using vantrel::testing::ReceivedFrame;
// The log target that ibkr_lines filters on, so only this client's lines are counted.
constexpr auto IBKR = log::IBKR_TARGET;

// Each test gets a fresh log capture and fake gateway; gw is declared after logs, so it is
// destroyed first.
class IbkrContractDetails : public ::testing::Test {
 protected:
  // What the gateway answers to the contract-details request, given its request id.
  void answer(std::function<std::vector<FieldWriter>(std::int32_t)> script) {
    // Frames whose first field is not "9" get no answer. For a contract-details request, field 2
    // is the request id, and it is handed to the script so every answer frame carries that id.
    gw.set_responder([script](const ReceivedFrame& f) -> std::vector<FieldWriter> {
      if (f.fields.at(0) != "9") return {};
      return script(std::stoi(f.fields.at(2)));
    });
  }
  std::shared_ptr<GatewayClient> connect() {
    // A failed connect is recorded through EXPECT_TRUE and returns a null client, so callers
    // ASSERT on the pointer before using it.
    auto r = runtime::block_on(connect_once(gw.address(), 1100));
    EXPECT_TRUE(r.ok()) << r.error().display();
    return r.ok() ? *r : nullptr;
  }
  std::optional<CompanyInfoPayload> fetch(std::string symbol = "AAPL") {
    auto c = connect();
    // Without a client there is no company info, so a caller's ASSERT_TRUE(info) catches a failed
    // connect as well as a failed fetch.
    if (!c) return std::nullopt;
    return runtime::block_on(fetch_company_info(c, std::move(symbol)));
  }
  // Records are built at the gateway's own server version, so they match the version the client
  // gets from this gateway.
  int sv() const { return gw.server_version(); }
  std::vector<std::string> ibkr_lines(spdlog::level::level_enum level) const {
    return logs.messages(level, IBKR);
  }

  LogCapture logs;
  FakeGateway gw;
};

// Only the three names are set; every other field keeps the builder's defaults.
ContractDataRecord named(std::string long_name, std::string industry, std::string category) {
  ContractDataRecord r;
  r.long_name = std::move(long_name);
  r.industry = std::move(industry);
  r.category = std::move(category);
  return r;
}

TEST_F(IbkrContractDetails, RequestGoesOutWithTheStockContract) {
  // The gateway answers with the end alone, so the request succeeds without a record and the test
  // looks only at what was sent.
  answer(
      [&](std::int32_t id) -> std::vector<FieldWriter> { return {gateway_proto::contract_data_end(id)}; });
  auto c = connect();
  ASSERT_TRUE(c);
  auto r = runtime::block_on(request_contract_details(*c, stock_contract("MSFT")));
  ASSERT_TRUE(r.ok()) << r.error().display();
  // Waits for a received frame whose message id is "9", the request frame.
  auto f = gw.wait_for_frame([](const ReceivedFrame& fr) { return fr.fields.at(0) == "9"; });
  ASSERT_TRUE(f);
  // These are the same 19 fields the codec test expects for a stock contract at server version
  // 187, with request id 9000.
  EXPECT_THAT(f->fields, ElementsAre("9", "8", "9000", "0", "MSFT", "STK", "", "0", "", "", "SMART", "",
                                     "USD", "", "", "0", "", "", ""));
}

TEST_F(IbkrContractDetails, OfTwoRecordsTheFirstNamesTheCompany) {
  answer([&](std::int32_t id) -> std::vector<FieldWriter> {
    return {gateway_proto::contract_data(sv(), id, named("APPLE INC", "Technology", "Computers")),
            gateway_proto::contract_data(sv(), id, named("APPLE INC (2)", "Other", "Other")),
            gateway_proto::contract_data_end(id)};
  });
  auto c = connect();
  ASSERT_TRUE(c);
  auto record = runtime::block_on(request_contract_details(*c, stock_contract("AAPL")));
  ASSERT_TRUE(record.ok()) << record.error().display();
  // The second record's different names are read but not kept; the result holds the first record's
  // names.
  EXPECT_EQ(*record, (ContractNames{"APPLE INC", "Technology", "Computers"}));

  // A second request on the same client: fetch_company_info runs its own contract-details request
  // and logs one info line of the form "symbol: long name | industry / category".
  auto info = runtime::block_on(fetch_company_info(c, "AAPL"));
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (CompanyInfoPayload{"APPLE INC", "Technology", "Computers"}));
  EXPECT_THAT(ibkr_lines(spdlog::level::info), ElementsAre("AAPL: APPLE INC | Technology / Computers"));
  EXPECT_TRUE(ibkr_lines(spdlog::level::warn).empty());
}

// Empty names still count as a found record: the info has three empty strings, and the log line
// keeps its separators.
TEST_F(IbkrContractDetails, EmptyTextsStillMakeACompanyInfo) {
  answer([&](std::int32_t id) -> std::vector<FieldWriter> {
    return {gateway_proto::contract_data(sv(), id, named("", "", "")), gateway_proto::contract_data_end(id)};
  });
  auto info = fetch();
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (CompanyInfoPayload{"", "", ""}));
  EXPECT_THAT(ibkr_lines(spdlog::level::info), ElementsAre("AAPL:  |  / "));
}

TEST_F(IbkrContractDetails, FailuresAreOneWarnLineAndNoCompanyInfo) {
  struct Case {
    const char* name;
    std::function<std::vector<FieldWriter>(int sv, std::int32_t id)> script;
    std::string warn;  // exact, or a prefix when prefix_only
    bool prefix_only = false;
  };
  // Every failure ends with exactly one WARN line and no info line. A gateway error after a record
  // fails the request even though a record arrived, and a second record with field 13 emptied
  // fails it even though the first one decoded.
  const std::vector<Case> cases = {
      {"no records",
       [](int, std::int32_t id) -> std::vector<FieldWriter> {
         return {gateway_proto::contract_data_end(id)};
       },
       "No contract details found for AAPL"},
      {"gateway error before any record",
       [](int sv, std::int32_t id) -> std::vector<FieldWriter> {
         return {gateway_proto::error_message(sv, id, 200,
                                              "No security definition has been found for the request")};
       },
       "Failed to fetch contract details for AAPL: [200] No security definition has been found for the "
       "request"},
      {"gateway error after a record drops the record",
       [](int sv, std::int32_t id) -> std::vector<FieldWriter> {
         return {gateway_proto::contract_data(sv, id, ContractDataRecord{}),
                 gateway_proto::error_message(sv, id, 162, "pacing"), gateway_proto::contract_data_end(id)};
       },
       "Failed to fetch contract details for AAPL: [162] pacing"},
      {"undecodable second record fails the whole request",
       [](int sv, std::int32_t id) -> std::vector<FieldWriter> {
         auto bad =
             gateway_proto::with_field(gateway_proto::contract_data(sv, id, ContractDataRecord{}), 13, "");
         return {gateway_proto::contract_data(sv, id, ContractDataRecord{}), bad,
                 gateway_proto::contract_data_end(id)};
       },
       "Failed to fetch contract details for AAPL: parse error: 14 -  - cannot parse integer from empty "
       "string"},
      {"unexpected message kind",
       [](int, std::int32_t id) -> std::vector<FieldWriter> {
         // A tick frame under the request's id is no contract-details answer; only the prefix of
         // its warning is checked.
         return {gateway_proto::tick_string(id, 48, "x")};
       },
       "Failed to fetch contract details for AAPL: UnexpectedResponse: ", true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case has its own gateway, so no route or frame carries over from one case to the next;
    // the responder reads the version through the captured reference.
    FakeGateway local;
    local.set_responder([&](const ReceivedFrame& f) -> std::vector<FieldWriter> {
      if (f.fields.at(0) != "9") return {};
      return tc.script(local.server_version(), std::stoi(f.fields.at(2)));
    });
    // Cleared for each case, so the count of one WARN line covers this case alone.
    logs.clear();
    auto c = runtime::block_on(connect_once(local.address(), 1100));
    ASSERT_TRUE(c.ok()) << c.error().display();
    // Every failure case must leave fetch_company_info with an empty result.
    EXPECT_FALSE(runtime::block_on(fetch_company_info(*c, "AAPL")));
    const auto warns = ibkr_lines(spdlog::level::warn);
    ASSERT_EQ(warns.size(), 1u);
    if (tc.prefix_only) {
      EXPECT_THAT(warns[0], StartsWith(tc.warn));
    } else {
      EXPECT_EQ(warns[0], tc.warn);
    }
    EXPECT_TRUE(ibkr_lines(spdlog::level::info).empty());
  }
}

// A gateway that leaves the request without its end: after the bound the request fails with one WARN line
// and no company info, its route is let go, and the client goes on serving later requests.
TEST_F(IbkrContractDetails, UnfinishedAnswerEndsAtTheBound) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::function<std::vector<FieldWriter>(int sv, std::int32_t id)> first_answer;
  };
  const Case cases[] = {
      {"no answer at all", [](int, std::int32_t) -> std::vector<FieldWriter> { return {}; }},
      {"a record without the end",
       [](int sv, std::int32_t id) -> std::vector<FieldWriter> {
         return {gateway_proto::contract_data(sv, id, named("EARLY", "x", "y"))};
       }},
  };
  // The bound is set to 200 ms for these cases, and the expected WARN line names that same figure.
  const vantrel::testing::ContractDetailsTimeout bound(200ms);
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    FakeGateway local;
    // The first request gets the case's answer, every later one a whole answer.
    local.set_responder([&](const ReceivedFrame& f) -> std::vector<FieldWriter> {
      if (f.fields.at(0) != "9") return {};
      const auto id = std::stoi(f.fields.at(2));
      // Only the request with FIRST_REQUEST_ID gets the case's answer; later ones get a record and
      // the end, so the follow-up fetch can succeed.
      if (id == FIRST_REQUEST_ID) return tc.first_answer(local.server_version(), id);
      return {gateway_proto::contract_data(local.server_version(), id,
                                           named("APPLE INC", "Technology", "Computers")),
              gateway_proto::contract_data_end(id)};
    });
    logs.clear();
    auto c = runtime::block_on(connect_once(local.address(), 1100));
    ASSERT_TRUE(c.ok()) << c.error().display();
    // The first fetch waits out the bound and fails, whether nothing came or a record came without
    // its end.
    EXPECT_FALSE(runtime::block_on(fetch_company_info(*c, "AAPL")));
    // A record that came without its end, such as "EARLY", gives no result: only the timeout
    // warning is logged, and no info line.
    EXPECT_THAT(ibkr_lines(spdlog::level::warn),
                ElementsAre("Failed to fetch contract details for AAPL: no answer within 200 ms"));
    EXPECT_TRUE(ibkr_lines(spdlog::level::info).empty());

    // The abandoned id is free again: a route still held would refuse it as AlreadySubscribed.
    {
      FieldWriter probe;
      probe.push(std::int32_t{999});
      auto reopened = runtime::block_on((*c)->send_request(FIRST_REQUEST_ID, probe));
      EXPECT_TRUE(reopened.ok()) << reopened.error().display();
    }
    // What comes for that id now is routed nowhere, so it cannot land in the next request.
    local.send(0,
               gateway_proto::contract_data(local.server_version(), FIRST_REQUEST_ID, named("LATE", "", "")));
    // The late record and its end for the abandoned id go out on connection 0. The next fetch uses
    // a new id and must return "APPLE INC", not "LATE".
    local.send(0, gateway_proto::contract_data_end(FIRST_REQUEST_ID));
    auto info = runtime::block_on(fetch_company_info(*c, "AAPL"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->long_name, "APPLE INC");
  }
}

TEST_F(IbkrContractDetails, NoticeCodesNeverReachTheRequest) {
  // A notice code ahead of the record must neither fail nor end the request; the record that
  // follows still names the company.
  answer([&](std::int32_t id) -> std::vector<FieldWriter> {
    return {gateway_proto::error_message(sv(), id, 2104, "Market data farm connection is OK"),
            gateway_proto::contract_data(sv(), id, named("APPLE INC", "Technology", "Computers")),
            gateway_proto::contract_data_end(id)};
  });
  auto info = fetch();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->long_name, "APPLE INC");
}

TEST_F(IbkrContractDetails, RecordsAtServerVersion194WithoutRecordVersion) {
  // At server version 194 the records carry no record version field, and the decoder must still
  // reach the category.
  gw.set_server_version(194);
  answer([&](std::int32_t id) -> std::vector<FieldWriter> {
    return {gateway_proto::contract_data(194, id, named("APPLE INC", "Technology", "Computers")),
            gateway_proto::contract_data_end(id)};
  });
  auto info = fetch();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->category, "Computers");
}

TEST_F(IbkrContractDetails, ConnectionEndingBeforeTheEndIsUnexpected) {
  auto c = connect();
  ASSERT_TRUE(c);
  // This responder is set after connecting. It closes the client's connection when the request
  // arrives and sends no answer.
  gw.set_responder([&](const ReceivedFrame& f) -> std::vector<FieldWriter> {
    if (f.fields.at(0) == "9") gw.close(f.connection);
    return {};
  });
  auto r = runtime::block_on(request_contract_details(*c, stock_contract("AAPL")));
  ASSERT_FALSE(r.ok());
  // When the stream ends in the middle of a request, the error is UnexpectedEndOfStream rather
  // than a timeout.
  EXPECT_EQ(r.error().display(), "UnexpectedEndOfStream");
}

TEST_F(IbkrContractDetails, SendFailureIsReported) {
  auto c = connect();
  ASSERT_TRUE(c);
  gw.close(0);
  // The gateway side is closed before probing starts, so the client will see the end of its
  // stream.
  ASSERT_TRUE(gw.wait_closed(0));
  // Wait until the client has seen the end, so the request fails at the send rather than afterwards.
  for (int i = 0; i < 500; ++i) {
    FieldWriter probe;
    probe.push(std::int32_t{999});
    // Up to 500 probes 10 ms apart, about 5 s in all. Each probe takes a fresh id so no route
    // collides, and the loop stops at the first failed send.
    if (!runtime::block_on(c->send_request(c->next_request_id(), probe)).ok()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto info = runtime::block_on(fetch_company_info(c, "AAPL"));
  EXPECT_FALSE(info);
  const auto warns = ibkr_lines(spdlog::level::warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_THAT(warns[0], StartsWith("Failed to fetch contract details for AAPL: "));
  // The warning must come from the failed send, not from a stream end seen while waiting for an
  // answer.
  EXPECT_THAT(warns[0], ::testing::Not(HasSubstr("UnexpectedEndOfStream")));
}

// A gateway that answers the contract-details request with one record frame written again and again from
// the same buffer, then the end: the fake gateway would queue the whole answer in this process, and what
// the process grows by here must be the client's alone.
class RepeatingGateway {
 public:
  // Listens on a loopback port the system picks (port 0), builds the address from the bound port,
  // then serves on its own thread.
  RepeatingGateway(std::size_t records, std::size_t name_bytes) : acceptor_(io_), socket_(io_) {
    gateway_proto::listen_on_loopback(acceptor_, 0);
    address_ = "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
    thread_ = std::thread([this, records, name_bytes] { serve(records, name_bytes); });
  }
  ~RepeatingGateway() {
    // Ends a blocking accept or read at once. The socket stays open until the thread is joined, so its
    // number names no other file meanwhile.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    // The value stays -1 until the thread has accepted a connection; only after that is there a
    // socket to shut down.
    const int sock = socket_fd_.load();
    if (sock >= 0) ::shutdown(sock, SHUT_RDWR);
    thread_.join();
  }
  const std::string& address() const { return address_; }
  bool answered() const { return answered_.load(); }

 private:
  // Serves a single connection: after accept it publishes the socket number for the destructor,
  // then reads and answers frames until a read fails.
  void serve(std::size_t records, std::size_t name_bytes) {
    namespace asio = boost::asio;
    boost::system::error_code ec;
    auto& sock = socket_;
    acceptor_.accept(sock, ec);
    if (ec) return;
    socket_fd_.store(sock.native_handle());
    const int sv = gateway_proto::DEFAULT_SERVER_VERSION;
    // Returns false on a write error, which stops the rest of that answer's writes.
    const auto put = [&](const std::string& frame) {
      asio::write(sock, asio::buffer(frame), ec);
      return !ec;
    };
    gateway_proto::ClientStream stream;
    char chunk[4096];
    for (;;) {
      const std::size_t n = sock.read_some(asio::buffer(chunk), ec);
      // A read error ends the loop, including the one the destructor's shutdown causes.
      if (ec) break;
      stream.feed(std::string_view(chunk, n));
      for (;;) {
        auto frame = stream.next();
        // Stops draining when no whole frame is buffered or next yields an empty result, then
        // reads more bytes.
        if (!frame || !*frame) break;
        const auto& f = **frame;
        // The first two frames of the connection get the handshake reply and the setup messages;
        // after them, a frame with message id "9" gets the long answer.
        if (f.index == 0) {
          (void)put(gateway_proto::handshake_reply(sv).frame());
        } else if (f.index == 1) {
          for (const auto& m : gateway_proto::setup_messages()) (void)put(m.frame());
        } else if (f.fields.at(0) == "9") {
          const auto id = std::stoi(f.fields.at(2));
          ContractDataRecord r = named("FIRST", "Technology", "Computers");
          // The first record carries the names the client must return.
          bool ok = put(gateway_proto::contract_data(sv, id, r).frame());
          // Later records carry a name of name_bytes 'L' characters. The frame is built once and
          // the same string is written records − 1 times, so the gateway holds a single copy.
          r.long_name = std::string(name_bytes, 'L');
          const std::string later = gateway_proto::contract_data(sv, id, r).frame();
          for (std::size_t i = 1; ok && i < records; ++i) ok = put(later);
          // answered_ turns true only when every record and the end were written, so the test
          // knows the whole answer went out.
          if (ok && put(gateway_proto::contract_data_end(id).frame())) answered_.store(true);
        }
      }
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::socket socket_;  // the gateway thread's until it is joined
  std::string address_;
  std::atomic<int> socket_fd_{-1};
  std::atomic<bool> answered_{false};
  std::thread thread_;
};

// Records after the first are read and checked but not kept: an answer of 384 records of 1 MiB each grows
// the process by what its buffers hold (the route's bound, a record or two), not by the answer.
TEST(IbkrContractDetailsLongAnswer, GrowsByItsBuffersNotByTheAnswer) {
  // Skipped where the resident peak means nothing, such as under a sanitizer.
  if (!vantrel::testing::RESIDENT_PEAK_MEANINGFUL) GTEST_SKIP() << "no resident peak under a sanitizer";
  constexpr std::size_t RECORDS = 384;
  constexpr std::size_t NAME_BYTES = 1u << 20;
  // 128 * 1024 KiB is 128 MiB, a third of the answer, so growth anywhere near the answer's size
  // fails.
  constexpr long BOUND_KIB = 128 * 1024;  // the answer is 384 MiB
  RepeatingGateway gw(RECORDS, NAME_BYTES);
  auto c = runtime::block_on(connect_once(gw.address(), 1100));
  ASSERT_TRUE(c.ok()) << c.error().display();
  vantrel::testing::ResidentPeak peak;
  // The peak starts after connecting, so only the request's growth is measured.
  if (!peak.start()) GTEST_SKIP() << "the peak resident size cannot be reset here";
  auto record = runtime::block_on(request_contract_details(**c, stock_contract("AAPL")));
  // Read as soon as the request returns, before the assertions allocate anything.
  const long growth = peak.growth_kib();
  ASSERT_TRUE(record.ok()) << record.error().display();
  // The result holds a record, not an empty answer.
  ASSERT_TRUE(*record);
  EXPECT_EQ(**record, (ContractNames{"FIRST", "Technology", "Computers"}));
  EXPECT_TRUE(gw.answered());
  EXPECT_LT(growth, BOUND_KIB) << "the peak rose by " << growth << " kB";
}

}  // namespace
}  // namespace vantrel::ibkr
