/*
 * Resolves a host and port to TCP endpoints through getaddrinfo, copying each IPv4 or IPv6 result
 * into a boost::asio endpoint and skipping entries of any other family. A mutex-guarded NameLookup
 * shared by the whole process lets tests swap the resolver, and current_name_lookup falls back to
 * lookup_host while none is set.
 */
#include "ibkr/name_lookup.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace vantrel::ibkr {
namespace {

namespace ip = boost::asio::ip;

struct Seam {
  std::mutex mutex;
  NameLookup lookup;
};

// A function-local static, built once on first use, with its initialisation guarded by the
// language, so the seam needs no set-up call.
Seam& seam() {
  static Seam s;
  return s;
}

}  // namespace

Result<Endpoints> lookup_host(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // Cleared first so that, when getaddrinfo reports a system error, the errno passed to
  // Error::lookup comes from this call alone.
  errno = 0;
  const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) return err(Error::lookup(rc, errno));
  Endpoints out;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    // The length check comes before the cast, so a short address record is skipped instead of
    // being read past its end.
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      ip::address_v4::bytes_type bytes;
      std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
      out.emplace_back(ip::address_v4(bytes), ntohs(in->sin_port));
    } else if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6)) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
      out.emplace_back(ip::address_v6(bytes, in6->sin6_scope_id), ntohs(in6->sin6_port));
    }
  }
  freeaddrinfo(list);
  if (out.empty()) return err(Error::io("could not resolve to any address"));
  return out;
}

NameLookup set_name_lookup_for_tests(NameLookup lookup) {
  std::lock_guard lock(seam().mutex);
  // The swap puts the new lookup in place and hands back the old one, possibly empty, which the
  // test can restore later.
  std::swap(seam().lookup, lookup);
  return lookup;
}

NameLookup current_name_lookup() {
  std::lock_guard lock(seam().mutex);
  return seam().lookup ? seam().lookup : NameLookup(lookup_host);
}

}  // namespace vantrel::ibkr
