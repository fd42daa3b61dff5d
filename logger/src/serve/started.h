// What a user is told of a server that started, or why it did not: HTTP's and SCPI's alike.
#pragma once

#include <string>
#include <vector>

namespace appa_log {

struct Started {
    std::string error;        // empty once it listens
    bool bad_address = false; // the address is no IP address, rather than one that cannot be had
    // With the port chosen when 0 was asked for; on this machine's loopback for 0.0.0.0 or ::.
    std::string url;
    // Served to other machines: on an address of a network, or on every address (0.0.0.0 or ::),
    // where others reach it on each of this machine's network addresses.
    bool to_network = false;
    bool every_address = false;
    std::vector<std::string> network_urls;
};

} // namespace appa_log
