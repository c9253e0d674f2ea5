// How much the process grows while it reads a large contract-details answer. A forked child serves the
// answer from the fake gateway (so its own buffers are not counted); the parent connects, runs
// fetch_company_info and prints its resident size before and after, and its peak.
//
//   contract_rss [records] [record bytes]     (default 12 records of about 4 MB)
//
// Each record carries its bytes as security-id pairs of short fields ("ISIN", an 8-digit number).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ibkr/client.hpp"
#include "ibkr/connection.hpp"
#include "ibkr/contract.hpp"
#include "proto/messages.hpp"
#include "runtime/executor.hpp"
#include "support/fake_gateway.hpp"

namespace {

using namespace vantrel;

// kB of VmRSS or VmHWM from /proc/self/status.
long status_kb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  return -1;
}

std::vector<ibkr::FieldWriter> answer(int sv, std::int32_t id, int records, std::size_t bytes) {
  gateway_proto::ContractDataRecord r;
  r.long_name = "APPLE INC";
  for (std::size_t n = 0, i = 0; n < bytes; ++i) {
    std::string value = std::to_string(10000000 + i % 90000000);
    n += 4 + 1 + value.size() + 1;
    r.sec_ids.emplace_back("ISIN", std::move(value));
  }
  std::vector<ibkr::FieldWriter> out(static_cast<std::size_t>(records),
                                        gateway_proto::contract_data(sv, id, r));
  out.push_back(gateway_proto::contract_data_end(id));
  return out;
}

[[noreturn]] void serve(int out_fd, int in_fd, int records, std::size_t bytes) {
  testing::FakeGateway gw;
  const auto messages = answer(gw.server_version(), ibkr::FIRST_REQUEST_ID, records, bytes);
  std::size_t total = 0;
  for (const auto& m : messages) total += m.frame().size();
  gw.set_responder([&](const testing::ReceivedFrame& f) -> std::vector<ibkr::FieldWriter> {
    if (f.fields.at(0) != "9") return {};
    return messages;
  });
  const std::string hello = gw.address() + " " + std::to_string(total) + "\n";
  if (write(out_fd, hello.data(), hello.size()) != static_cast<ssize_t>(hello.size())) std::_Exit(1);
  char c;
  while (read(in_fd, &c, 1) > 0) {
  }  // until the parent is done
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 12;
  const std::size_t bytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 4u * 1000 * 1000;
  int to_parent[2], to_child[2];
  if (pipe(to_parent) != 0 || pipe(to_child) != 0) return 1;
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    close(to_parent[0]);
    close(to_child[1]);
    serve(to_parent[1], to_child[0], records, bytes);
  }
  close(to_parent[1]);
  close(to_child[0]);
  std::string hello;
  char c;
  while (read(to_parent[0], &c, 1) == 1 && c != '\n') hello += c;
  const auto blank = hello.find(' ');
  if (blank == std::string::npos) return 1;
  const std::string address = hello.substr(0, blank);
  const long received = std::atol(hello.c_str() + blank + 1);

  auto client = runtime::block_on(ibkr::connect_once(address, 1100));
  if (!client.ok()) {
    std::fprintf(stderr, "connect failed: %s\n", client.error().display().c_str());
    return 1;
  }
  const long before = status_kb("VmRSS");
  const long peak_before = status_kb("VmHWM");
  auto info = runtime::block_on(ibkr::fetch_company_info(*client, "AAPL"));
  const long after = status_kb("VmRSS");
  const long peak = status_kb("VmHWM");
  close(to_child[1]);
  waitpid(child, nullptr, 0);
  std::printf("figures: records=%d received_mib=%.1f rss_before_mib=%.1f rss_after_mib=%.1f growth_mib=%.1f "
              "peak_growth_mib=%.1f peak_before_mib=%.1f company=%s\n",
              records, received / 1048576.0, before / 1024.0, after / 1024.0, (after - before) / 1024.0,
              (peak - before) / 1024.0, peak_before / 1024.0, info ? info->long_name.c_str() : "(none)");
  return info ? 0 : 2;
}
