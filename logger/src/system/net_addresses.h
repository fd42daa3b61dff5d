// This machine's addresses on its networks, for telling a user where others reach the live view.
#pragma once

#include <string>
#include <vector>

namespace appa_log {

// The IPv4 (or IPv6) addresses of the network interfaces that are up, without the loopback's and
// IPv6's link-local ones, which others cannot open in a browser as they are. In the system's order.
std::vector<std::string> network_addresses(bool ipv6);

} // namespace appa_log
