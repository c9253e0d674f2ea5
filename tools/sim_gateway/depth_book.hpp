#pragma once
// The simulated book behind one depth subscription: a number of rows per side, each present or not with a
// size, priced by level around the market's mid, and the random changes that keep it moving.
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "market.hpp"
#include "proto/messages.hpp"

namespace vantrel::sim {

class DepthBook {
 public:
  static constexpr int MAX_ROWS_PER_SIDE = 500;

  // rows: as requested, cut to 0..MAX_ROWS_PER_SIDE.
  DepthBook(std::int32_t request_id, std::int32_t rows, int server_version);

  int rows() const { return n_; }

  // The opening row of a side (1 bid, 0 ask) at a position, as a snapshot brings it.
  gateway_proto::FieldWriter open(int side, int pos, const Market& market, std::mt19937& rng);
  // The next change, sides in turn: mostly a sweep over the positions, else a random one; an empty row is
  // inserted, the last row now and then deleted, any other updated.
  gateway_proto::FieldWriter next(const Market& market, std::mt19937& rng);
  // An update (an insert the first time) of the best bid's first row under the given market maker.
  gateway_proto::FieldWriter tagged(const Market& market, std::mt19937& rng, std::string_view maker);

 private:
  struct Row {
    bool present = false;
    double size = 0;
  };

  gateway_proto::FieldWriter row_message(int side, int pos, std::int32_t op, const Market& market,
                                            std::string_view maker) const;
  gateway_proto::FieldWriter row_message(int side, int pos, std::int32_t op, const Market& market) const;

  std::int32_t request_id_;
  int server_version_;
  int n_;
  int share_;  // positions per price level
  std::vector<Row> book_[2];
  std::uniform_int_distribution<int> lots_{1, 50}, pick_, percent_{0, 99};
  std::uint64_t counter_ = 0;
  int sweep_[2] = {0, 0};
};

}  // namespace vantrel::sim
