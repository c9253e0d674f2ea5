// The fake gateway itself, driven by a plain blocking socket, so its behaviour does not depend on our client.
#include "support/fake_gateway.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "ibkr/wire/frame_length.hpp"
#include "ibkr/wire/field_writer.hpp"
#include "ibkr/wire/field_reader.hpp"
#include "proto/messages.hpp"

namespace vantrel::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using ::testing::ElementsAre;

// Talks to the fake gateway with synchronous Boost.Asio calls only. Its io_context is never run;
// it only backs the socket, and it is declared first so it outlives the socket.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }
  void write(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }
  // The next frame's fields; {"<eof>"} when the gateway closed.
  std::vector<std::string> read_frame() {
    char len[ibkr::FRAME_LENGTH_SIZE];
    boost::system::error_code ec;
    asio::read(socket_, asio::buffer(len), ec);
    if (ec) return {"<eof>"};
    // The length prefix gives the body size. Any read error, including the gateway's close,
    // becomes the single field "<eof>", so tests can match a close with ElementsAre.
    std::string body(ibkr::decode_frame_length(len), '\0');
    asio::read(socket_, asio::buffer(body), ec);
    if (ec) return {"<eof>"};
    return ibkr::split_body(body);
  }
  void handshake(std::int32_t client_id = 1100) {
    write(ibkr::handshake_bytes());
    // The setup reply has two fields. The start message then carries the client id and 187 as its
    // version argument.
    EXPECT_EQ(read_frame().size(), 2u);
    write(ibkr::start_api_message(client_id, 187).frame());
  }
  void close() { socket_.close(); }

 private:
  asio::io_context io_;
  tcp::socket socket_;
};

TEST(IbkrFakeGateway, AnswersTheSetupAndRecordsFrames) {
  FakeGateway gw;
  gw.set_server_version(176);
  RawClient c(gw.port());
  c.write(ibkr::handshake_bytes());
  // The version set above comes back as the reply's first field.
  EXPECT_THAT(c.read_frame(), ElementsAre("176", "20260302 14:05:09 UTC"));
  c.write(ibkr::start_api_message(1100, 176).frame());
  EXPECT_THAT(c.read_frame(), ElementsAre("15", "1", "DU1234567"));
  EXPECT_THAT(c.read_frame(), ElementsAre("9", "1", "1"));

  // The gateway records frames on its own side, so this waits for the second frame of connection 0
  // before reading the list; otherwise the list could still hold only one frame.
  ASSERT_TRUE(gw.wait_for_frame([](const ReceivedFrame& f) { return f.index == 1; }));
  const auto frames = gw.frames(0);
  ASSERT_EQ(frames.size(), 2u);
  // The handshake bytes are recorded as one frame of one field, and the start message's third
  // field is the client id 1100.
  EXPECT_THAT(frames[0].fields, ElementsAre("v100..200"));
  EXPECT_THAT(frames[1].fields, ElementsAre("71", "2", "1100", ""));
  // raw_bytes holds exactly what the client wrote, in order, with nothing added.
  EXPECT_EQ(gw.raw_bytes(0), ibkr::handshake_bytes() + ibkr::start_api_message(1100, 176).frame());
}

TEST(IbkrFakeGateway, ResponderSendAndCloseKeepTheirOrder) {
  FakeGateway gw;
  gw.set_responder([](const ReceivedFrame& f) {
    std::vector<ibkr::FieldWriter> out;
    out.push_back(gateway_proto::tick_string(9000, 48, "echo " + f.fields.at(1)));
    return out;
  });
  RawClient c(gw.port());
  c.handshake();
  // Discards the two frames the gateway sends after setup, so the next read is the responder's
  // answer.
  c.read_frame();
  c.read_frame();
  ibkr::FieldWriter req;
  req.push(std::int32_t{999}).push("hello");
  c.write(req.frame());
  // The responder's frame echoes the request's second field, "hello".
  EXPECT_THAT(c.read_frame(), ElementsAre("46", "6", "9000", "48", "echo hello"));
  gw.send(0, gateway_proto::next_valid_id(77));
  gw.close(0);
  // A frame sent before close() still arrives ahead of the end of the stream.
  EXPECT_THAT(c.read_frame(), ElementsAre("9", "1", "77"));
  EXPECT_THAT(c.read_frame(), ElementsAre("<eof>"));
}

TEST(IbkrFakeGateway, FaultsPerConnectionInOrder) {
  FakeGateway gw;
  // Faults are used one per connection in the listed order. Each block closes its client before
  // the next one connects.
  gw.set_faults({Fault::CloseDuringHandshake, Fault::Error326ThenClose});
  {
    RawClient c(gw.port());
    c.write(ibkr::handshake_bytes());
    EXPECT_THAT(c.read_frame(), ElementsAre("<eof>"));
  }
  {
    RawClient c(gw.port());
    c.handshake();
    const auto error = c.read_frame();
    ASSERT_GE(error.size(), 4u);
    EXPECT_EQ(error[0], "4");
    // The second connection completes setup, then receives an error frame whose fourth field is
    // 326, then the close.
    EXPECT_EQ(error[3], "326");
    EXPECT_THAT(c.read_frame(), ElementsAre("<eof>"));
  }
  {
    RawClient c(gw.port());  // faults used up: a normal connection
    c.handshake();
    EXPECT_EQ(c.read_frame().at(0), "15");
  }
  // Connections that met a fault are counted too.
  EXPECT_EQ(gw.connection_count(), 3u);
}

TEST(IbkrFakeGateway, StopListeningAndListenAgainOnTheSamePort) {
  FakeGateway gw;
  const auto port = gw.port();
  gw.stop_listening();
  // With no listener the connect is refused, and connect() without an error_code throws.
  EXPECT_THROW(RawClient c(port), boost::system::system_error);
  gw.listen_again();
  EXPECT_EQ(gw.port(), port);
  RawClient c(port);
  c.handshake();
  EXPECT_EQ(c.read_frame().at(0), "15");
}

TEST(IbkrFakeGateway, WaitsEndAtTheirTimeoutOrOnTheClientsClose) {
  FakeGateway gw;
  // With no client yet, the 50 ms wait ends false. The waits below with no timeout use the
  // gateway's default.
  EXPECT_FALSE(gw.wait_for_connections(1, std::chrono::milliseconds(50)));
  RawClient c(gw.port());
  EXPECT_TRUE(gw.wait_for_connections(1));
  EXPECT_FALSE(gw.wait_for_frame([](const ReceivedFrame& f) { return f.fields.at(0) == "nothing"; },
                                 std::chrono::milliseconds(50)));
  EXPECT_FALSE(gw.wait_closed(0, std::chrono::milliseconds(50)));
  c.close();
  // Closing the client socket is what the gateway sees as connection 0 closing.
  EXPECT_TRUE(gw.wait_closed(0));
}

}  // namespace
}  // namespace vantrel::testing
