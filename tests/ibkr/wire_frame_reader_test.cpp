#include "ibkr/wire/frame_reader.hpp"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "ibkr/wire/field_writer.hpp"

namespace vantrel::ibkr {
namespace {

using namespace std::string_literals;

// Feeds the stream in chunks of the given sizes (the last size repeats) and collects every frame.
std::vector<std::string> read_all(const std::string& stream, const std::vector<std::size_t>& chunks,
                                  FrameReader& reader) {
  std::vector<std::string> frames;
  std::size_t pos = 0, k = 0;
  while (pos < stream.size()) {
    const std::size_t n = std::min(chunks[std::min(k++, chunks.size() - 1)], stream.size() - pos);
    reader.feed(std::string_view(stream).substr(pos, n));
    pos += n;
    for (;;) {
      auto r = reader.next();
      EXPECT_TRUE(r.ok()) << r.error().display();
      if (!r.ok() || !*r) break;
      frames.push_back(**r);
    }
  }
  return frames;
}

TEST(IbkrWireFrameReader, EverySplitOfAStream) {
  const std::vector<std::string> bodies = {
      "4\0"
      "2\0"
      "-1\0"
      "2104\0"
      "ok\0"s,
      std::string(), std::string(1000, 'x'), "13\0"s};
  std::string stream;
  for (const auto& b : bodies) stream += frame_body(b);

  struct Case {
    const char* name;
    std::vector<std::size_t> chunks;
  };
  const Case cases[] = {
      {"all at once", {stream.size()}}, {"one byte at a time", {1}},
      {"split header", {2, 3, 1}},      {"header then body", {4, 17, 4, 4}},
      {"odd sizes", {7, 13}},           {"two frames and a bit in one read", {4 + 17 + 4 + 2}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    FrameReader reader;
    EXPECT_EQ(read_all(stream, tc.chunks, reader), bodies);
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

TEST(IbkrWireFrameReader, PartialFrameWaitsForMore) {
  FrameReader reader;
  const std::string f = frame_body("hello");
  reader.feed(std::string_view(f).substr(0, 6));
  auto r = reader.next();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(reader.buffered(), 6u);
  reader.feed(std::string_view(f).substr(6));
  r = reader.next();
  ASSERT_TRUE(r.ok() && r->has_value());
  EXPECT_EQ(**r, "hello");
}

TEST(IbkrWireFrameReader, OversizeLengthEndsTheStream) {
  struct Case {
    const char* name;
    std::uint32_t length;
    bool ok;
  };
  const Case cases[] = {
      {"at the limit", static_cast<std::uint32_t>(MAX_FRAME_LENGTH), true},
      {"one above", static_cast<std::uint32_t>(MAX_FRAME_LENGTH + 1), false},
      {"largest length", 0xFFFFFFFFu, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    FrameReader reader;
    std::string header;
    for (int shift : {24, 16, 8, 0}) header.push_back(static_cast<char>((tc.length >> shift) & 0xFF));
    reader.feed(header);
    auto r = reader.next();
    if (tc.ok) {
      // Announced within the limit: simply waits for the body.
      ASSERT_TRUE(r.ok());
      EXPECT_FALSE(r->has_value());
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(),
              "frame length " + std::to_string(tc.length) + " exceeds the limit of 16777216 bytes");
    // The stream cannot be resynchronised: later frames are refused too.
    reader.feed(frame_body("4"));
    EXPECT_FALSE(reader.next().ok());
  }
}

TEST(IbkrWireFrameReader, LongStreamKeepsEveryFrameIntact) {
  // Enough bytes that the reader drops consumed input while a partial frame is still buffered.
  std::vector<std::string> bodies;
  std::string stream;
  for (int i = 0; i < 5000; ++i) {
    bodies.push_back(
        "13\0"
        "1\0" +
        std::to_string(i) + std::string(static_cast<std::size_t>(i % 37), 'm'));
    stream += frame_body(bodies.back());
  }
  FrameReader reader;
  EXPECT_EQ(read_all(stream, {4099}, reader), bodies);
  EXPECT_EQ(reader.buffered(), 0u);
}

// Reads straight into the reader's buffer (asking for more room than each read fills, as a socket
// read does) give the same frames as fed bytes, with frames cut across reads and consumed bytes
// dropped while a partial frame is buffered; fed and committed bytes mix in order.
TEST(IbkrWireFrameReader, ReadsIntoItsOwnBufferInAnySplit) {
  std::vector<std::string> bodies;
  std::string stream;
  for (int i = 0; i < 3000; ++i) {
    bodies.push_back("13\0"s + std::to_string(i) + std::string(static_cast<std::size_t>(i % 53), 'q') +
                     "\0"s);
    stream += frame_body(bodies.back());
  }
  for (const std::size_t read : {1ul, 3ul, 7ul, 100ul, 4099ul, 70000ul}) {
    SCOPED_TRACE(read);
    FrameReader reader;
    std::vector<std::string> frames;
    std::size_t pos = 0, k = 0;
    while (pos < stream.size()) {
      const std::size_t n = std::min(read + k % 5, stream.size() - pos);
      if (k++ % 4 == 3) {
        reader.feed(std::string_view(stream).substr(pos, n));
      } else {
        const auto room = reader.space(read + 8);
        ASSERT_GE(room.size(), read + 8);
        std::memcpy(room.data(), stream.data() + pos, n);
        reader.commit(n);
      }
      pos += n;
      for (;;) {
        auto r = reader.next_view();
        ASSERT_TRUE(r.ok());
        if (!*r) break;
        frames.emplace_back(**r);
      }
    }
    EXPECT_EQ(frames, bodies);
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

// A frame far larger than the buffer keeps grows it; once that frame is out and what is left fits, the
// room goes back, and what was left of the next frames (moved across) still reads whole and in order,
// in any split around the large frame.
TEST(IbkrWireFrameReader, GivesBackTheRoomOfALargeFrame) {
  const std::string large = "99\0"s + std::string(3 * FRAME_READER_KEEP_BYTES, 'x') + "\0"s;
  std::vector<std::string> bodies{"1\0first\0"s, large};
  for (int i = 0; i < 5000; ++i) bodies.push_back("13\0"s + std::to_string(i) + "\0"s);
  std::string stream;
  for (const auto& b : bodies) stream += frame_body(b);
  for (const std::size_t read : {4099ul, 70000ul, 256ul * 1024}) {
    SCOPED_TRACE(read);
    FrameReader reader;
    std::vector<std::string> frames;
    std::size_t most = 0;
    std::size_t moves = 0;  // the buffer reallocated, each a copy of what it holds
    std::size_t had = 0;
    for (std::size_t pos = 0; pos < stream.size();) {
      const std::size_t n = std::min(read, stream.size() - pos);
      const auto room = reader.space(read);
      if (reader.capacity() != had) ++moves;
      had = reader.capacity();
      std::memcpy(room.data(), stream.data() + pos, n);
      reader.commit(n);
      pos += n;
      most = std::max(most, reader.capacity());
      for (auto r = reader.next_view(); r.ok() && *r; r = reader.next_view()) frames.emplace_back(**r);
    }
    EXPECT_TRUE(frames == bodies) << frames.size() << " frames";
    EXPECT_GT(most, FRAME_READER_KEEP_BYTES) << "the large frame should have needed more";
    // Growing by doubling and one give-back: a few dozen at most, not one per read of the large frame.
    EXPECT_LE(moves, 40u);
    (void)reader.space(read);
    EXPECT_LE(reader.capacity(), FRAME_READER_KEEP_BYTES) << "the large frame's room was kept";
  }
}

// Right after a large frame, its room goes back before any further read, and what follows it stays.
TEST(IbkrWireFrameReader, GivesBackTheRoomOfALargeFrameAtOnce) {
  const std::string large = "99\0"s + std::string(3 * FRAME_READER_KEEP_BYTES, 'x') + "\0"s;
  const std::string after = "13\0after\0"s;
  FrameReader reader;
  reader.feed(frame_body(large) + frame_body(after));
  auto first = reader.next_view();
  ASSERT_TRUE(first.ok() && *first);
  EXPECT_EQ((*first)->size(), large.size());
  reader.give_back_room();
  EXPECT_LE(reader.capacity(), FRAME_READER_KEEP_BYTES) << "the large frame's room was kept";
  auto next = reader.next_view();
  ASSERT_TRUE(next.ok() && *next);
  EXPECT_EQ(std::string(**next), after);
}

}  // namespace
}  // namespace vantrel::ibkr
