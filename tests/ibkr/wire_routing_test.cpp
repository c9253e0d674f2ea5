/*
 * Checks body_routing, which reads a raw NUL-separated message body and reports the message id,
 * the field count and the request id when one can be found. Where the id sits depends on the
 * message kind and, for errors, contract data and option computations, on the server version.
 * Messages that carry no id, are empty, or have a missing or non-integer id field yield no request
 * id. The message id must agree with what FieldReader reads from the same fields.
 */
#include "ibkr/router.hpp"

#include <gtest/gtest.h>

namespace vantrel::ibkr {
namespace {

TEST(IbkrWireRouting, RequestIdByKindAndVersion) {
  struct Case {
    const char* name;
    int server_version;
    std::vector<std::string> fields;
    // nullopt where no request id can be found, including malformed messages.
    std::optional<std::int32_t> id;
  };
  const Case cases[] = {
      {"error, old layout", 187, {"4", "2", "9000", "200", "t"}, 9000},
      {"error, new layout", 194, {"4", "9000", "200", "t"}, 9000},
      {"error for no request", 187, {"4", "2", "-1", "2104", "t"}, -1},
      {"contract data with record version", 163, {"10", "8", "9000", "AAPL"}, 9000},
      {"contract data, record version 3", 150, {"10", "3", "9002", "AAPL"}, 9002},
      {"contract data, record version 2 has no id", 150, {"10", "2", "AAPL"}, std::nullopt},
      {"contract data without record version", 164, {"10", "9000", "AAPL"}, 9000},
      {"contract data end", 187, {"52", "1", "9000"}, 9000},
      {"market depth", 187, {"12", "1", "9001", "0", "0", "1", "10.5", "200"}, 9001},
      {"market depth L2", 187, {"13", "1", "9001", "0", "NSDQ", "0", "1", "10.5", "200", "1"}, 9001},
      {"tick by tick", 187, {"99", "9002", "1", "1741000000"}, 9002},
      {"tick string", 187, {"46", "6", "9003", "48", "x"}, 9003},
      {"tick price", 187, {"1", "6", "9003", "4", "10.5"}, 9003},
      {"tick size", 187, {"2", "6", "9003", "5", "100"}, 9003},
      {"tick generic", 187, {"45", "6", "9003", "49", "0"}, 9003},
      {"tick efp", 187, {"47", "6", "9003", "38"}, 9003},
      {"tick snapshot end", 187, {"57", "1", "9003"}, 9003},
      {"option computation, versioned", 155, {"21", "6", "9003", "13"}, 9003},
      {"option computation, unversioned", 156, {"21", "9003", "13"}, 9003},
      {"tick request parameters", 187, {"81", "9003", "0.01", "", "3"}, 9003},
      {"next valid id carries none", 187, {"9", "1", "1"}, std::nullopt},
      {"managed accounts carries none", 187, {"15", "1", "DU1"}, std::nullopt},
      {"unknown kind", 187, {"999", "1", "9000"}, std::nullopt},
      {"empty message", 187, {}, std::nullopt},
      {"id field missing", 187, {"12", "1"}, std::nullopt},
      {"id field no integer", 187, {"12", "1", "x"}, std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    FieldReader m(tc.fields, tc.server_version);
    std::string body;
    // Joins the fields with a NUL after each one, the same layout split_body reads.
    for (const auto& f : tc.fields) body += f + '\0';
    const auto raw = body_routing(body, tc.server_version);
    EXPECT_EQ(raw.request_id, tc.id);
    // Even for the empty message, the raw path and FieldReader must agree on the message id.
    EXPECT_EQ(raw.message_id, m.message_id());
    // The field count counts NUL-terminated fields, so it equals the number of fields joined
    // above.
    EXPECT_EQ(raw.fields, tc.fields.size());
  }
}

}  // namespace
}  // namespace vantrel::ibkr
