/*
 * Tests parse_argument_object. Text that is not an object is parsed only if its bracket nesting
 * stays within MAX_JSON_DEPTH, and is_object then stays false. Inside an object, a member nested
 * too deep is reported by find through MemberFault, while the other members read normally.
 */
#include "common/json_args.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vantrel {
namespace {

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Text the member scan cannot follow is parsed only when it nests no deeper than MAX_JSON_DEPTH; the
// count must see through strings and escapes and go on past top-level commas and stray closers.
TEST(CommonJsonArgs, TextOutsideAnObjectIsParsedOnlyWithinTheNestingBound) {
  struct Case {
    const char* name;
    std::string text;
    bool parsed;
  };
  const std::size_t max = MAX_JSON_DEPTH;
  // Depth counts only open brackets outside strings. So "[],[],[]" inside MAX - 1 arrays never
  // exceeds MAX, a comma does not reset the count, and closers with nothing open are skipped.
  const Case cases[] = {
      {"arrays at the bound", repeat('[', max), true},
      {"arrays one past it", repeat('[', max + 1), false},
      {"objects one past it", repeat('{', max + 1), false},
      {"objects at the bound", repeat('{', max), true},
      {"brackets inside a string", "\"" + repeat('[', 2 * max) + "\"", true},
      {"an escaped quote keeps the string open", "\"\\\"" + repeat('[', 2 * max) + "\"", true},
      {"an unterminated string", "\"" + repeat('[', 2 * max), true},
      {"brackets after a string", "\"a\\\\\"" + repeat('[', max + 1), false},
      {"siblings do not add up", repeat('[', max - 1) + "[],[],[]" + repeat(']', max - 1), true},
      {"counting goes on past a top-level comma", "1," + repeat('[', max + 1), false},
      {"stray closers are passed over", repeat(']', 50) + repeat('[', max), true},
      {"stray closers then too deep", repeat(']', 50) + repeat('[', max + 1), false},
      {"deep after closed arrays", "[[]]" + repeat('[', max + 1), false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const ArgumentObject args = parse_argument_object(tc.text);
    EXPECT_EQ(args.parsed, tc.parsed);
    EXPECT_FALSE(args.is_object);
  }
}

TEST(CommonJsonArgs, AMemberTooDeepIsThatMembersFaultAlone) {
  const std::string deep = repeat('[', MAX_JSON_DEPTH) + repeat(']', MAX_JSON_DEPTH);
  // The same run of arrays that parses at top level sits one level lower here, inside the object.
  const ArgumentObject args = parse_argument_object(R"({"deep":)" + deep + R"(,"depth":20})");
  ASSERT_TRUE(args.parsed);
  ASSERT_TRUE(args.is_object);
  MemberFault fault = MemberFault::none;
  // The too-deep member is still found, as a null value, with fault set to too_deep.
  const auto* d = args.find("deep", fault);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->IsNull());
  EXPECT_EQ(fault, MemberFault::too_deep);
  // find resets fault to none for a good member.
  const auto* depth = args.find("depth", fault);
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(fault, MemberFault::none);
  EXPECT_EQ(depth->GetInt(), 20);
}

}  // namespace
}  // namespace vantrel
