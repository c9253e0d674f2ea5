#pragma once
// The gateway's host name to addresses, with the resolver's own error texts and codes. A lookup blocks
// (getaddrinfo cannot be interrupted), so the connect runs it on a thread of its own and stops
// waiting for it at its deadline.
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "ibkr/error.hpp"

namespace vantrel::ibkr {

using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;
using NameLookup = std::function<Result<Endpoints>(const std::string& host, const std::string& port)>;

// getaddrinfo for TCP over IPv4 and IPv6. A failure gives Error::lookup; a lookup that succeeds
// without an IPv4 or IPv6 address gives "could not resolve to any address".
Result<Endpoints> lookup_host(const std::string& host, const std::string& port);

// The lookup the connect uses: lookup_host unless a test replaced it. Returns the one in use before.
NameLookup set_name_lookup_for_tests(NameLookup lookup);
NameLookup current_name_lookup();

}  // namespace vantrel::ibkr
