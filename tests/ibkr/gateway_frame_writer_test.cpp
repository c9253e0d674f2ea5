// The gateway side's writer over a real loopback socket, read by a plain blocking client.
#include "proto/frame_writer.hpp"

#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ibkr/wire/field_writer.hpp"

namespace vantrel::gateway_proto {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A connected pair: the server end on io, the client end on an io_context of its own for blocking reads.
struct Link {
  // Members are built in this order and destroyed in reverse. Both io_contexts therefore outlive
  // their sockets, and the writer is built on a socket that already exists.
  asio::io_context io;
  asio::io_context client_io;
  tcp::socket server{io};
  tcp::socket client{client_io};
  FrameWriter writer{server};
  // Empty until writer.run() returns. A false code means the writing ended without error.
  std::optional<boost::system::error_code> ended;  // what run() returned

  Link() {
    // Port 0 lets the OS choose a port. The blocking connect completes against the listen backlog
    // before accept() is called on the same thread.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
    // This only queues the writer; it starts when a test runs io.
    asio::co_spawn(io, run(), asio::detached);
  }
  asio::awaitable<void> run() {
    auto writing = writer.run();
    ended = co_await std::move(writing);
  }
  // Everything the client receives up to the server's end.
  std::string read_to_end() {
    std::string all;
    boost::system::error_code ec;
    // Reads until the server closes. The end-of-file error is expected and ignored, leaving
    // whatever arrived.
    asio::read(client, asio::dynamic_buffer(all), ec);
    return all;
  }
};

ibkr::FieldWriter numbered(int i) {
  ibkr::FieldWriter m;
  // Bodies carry 300 to 306 filler bytes, so frame boundaries do not fall on round sizes.
  // numbered(-1) gives 299, since -1 % 7 is -1.
  m.push(std::int32_t{i}).push(std::string(300 + i % 7, 'x'));
  return m;
}

TEST(IbkrGatewayFrameWriter, KeepsTheOrderAcrossWritesAndWritesAllBeforeItCloses) {
  Link link;
  std::string expected;
  std::size_t unsent_before_any_write = 0, first_ten = 0;
  auto produce = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 3000; ++i) {
      link.writer.send(numbered(i));
      expected += numbered(i).frame();
      if (i == 9) {
        // No yield has happened yet, so the writer has not started. unsent counts every byte of
        // the first ten frames.
        unsent_before_any_write = link.writer.unsent();
        first_ten = expected.size();
      }
      // Let the writer start a write while more frames queue behind it.
      if (i % 10 == 9) co_await asio::post(link.io, asio::use_awaitable);
    }
    // The queue is still written out after close_when_sent. The frame sent next is not among the
    // received bytes, which is why received must equal expected exactly.
    link.writer.close_when_sent();
    link.writer.send(numbered(-1));  // after the close: dropped
  };
  asio::co_spawn(link.io, produce(), asio::detached);
  std::string received;
  std::thread reader([&] { received = link.read_to_end(); });
  // Runs the writer and the producer on this thread until both end, while the reader thread blocks
  // until the close.
  link.io.run();
  reader.join();

  EXPECT_EQ(unsent_before_any_write, first_ten);
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected) << "the bytes differ from the frames in the order sent";
  ASSERT_TRUE(link.ended);
  EXPECT_FALSE(*link.ended);
  EXPECT_TRUE(link.writer.closed());
  EXPECT_EQ(link.writer.unsent(), 0u);
}

TEST(IbkrGatewayFrameWriter, ClosingAtOnceDropsTheQueueClosingWhenSentWritesIt) {
  struct Case {
    const char* name;
    bool close_now;
    std::string expected;
  };
  const Case cases[] = {
      {"close at once", true, ""},
      {"close when sent", false, numbered(1).frame() + numbered(2).frame()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    link.writer.send(numbered(1));
    // Both frames are queued before io runs, so neither kind of close races a write that has
    // already started.
    link.writer.send_raw(numbered(2).frame());
    if (c.close_now) {
      link.writer.close();
    } else {
      link.writer.close_when_sent();
    }
    // In both cases a send after the close is dropped.
    link.writer.send(numbered(3));
    std::string received;
    std::thread reader([&] { received = link.read_to_end(); });
    link.io.run();
    reader.join();
    EXPECT_EQ(received, c.expected);
    ASSERT_TRUE(link.ended);
    EXPECT_FALSE(*link.ended);
    EXPECT_TRUE(link.writer.closed());
  }
}

TEST(IbkrGatewayFrameWriter, AFailedWriteEndsTheWritingAndLeavesTheSocketToItsOwner) {
  Link link;
  link.client.set_option(asio::socket_base::linger(true, 0));  // the client's close resets the connection
  link.client.close();
  auto produce = [&]() -> asio::awaitable<void> {
    const std::string chunk(64 * 1024, 'y');
    // Writes 64 KiB chunks until the reset makes a write fail, with at most 10000 tries. Each post
    // lets the writer attempt a write.
    for (int i = 0; i < 10000 && !link.ended; ++i) {
      link.writer.send_raw(chunk);
      co_await asio::post(link.io, asio::use_awaitable);
    }
  };
  asio::co_spawn(link.io, produce(), asio::detached);
  link.io.run();

  ASSERT_TRUE(link.ended);
  EXPECT_TRUE(*link.ended) << "run() ended without the write's error";
  // A failed write ends run() with its error but closes neither the writer nor the socket.
  EXPECT_FALSE(link.writer.closed());
  EXPECT_TRUE(link.server.is_open());
  link.writer.send_raw("more");
  // Bytes sent after the failed run are not held.
  EXPECT_EQ(link.writer.unsent(), 0u);
  link.writer.close_when_sent();  // nothing in flight: closes at once
  // With nothing in flight, close_when_sent closes the server socket itself.
  EXPECT_TRUE(link.writer.closed());
  EXPECT_FALSE(link.server.is_open());
}

}  // namespace
}  // namespace vantrel::gateway_proto
