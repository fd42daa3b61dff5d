// Where a server of appa-log listens: the address and port of --serve or --scpi, taken or refused
// alike for both. Included only by the servers' own sources, which compile Asio anyway.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>

namespace appa_log {

struct Listening {
    std::string error;        // empty once it listens
    bool bad_address = false; // the address is no IP address, rather than one that cannot be had
    std::string host;         // "127.0.0.1", "[::1]"
    std::uint16_t port = 0;   // the one chosen when 0 was asked for
};

// Opens, binds and listens with `acceptor` on `address` (127.0.0.1 when empty) and `port`; `option`
// names the option in the messages.
inline Listening listen_on(boost::asio::ip::tcp::acceptor& acceptor, const std::string& address,
                           std::uint16_t port, const std::string& option) {
    namespace net = boost::asio;
    using tcp = net::ip::tcp;
    boost::system::error_code error;
    const net::ip::address ip = net::ip::make_address(address.empty() ? "127.0.0.1" : address, error);
    if (error) {
        return {option + ": '" + address + "' is not an IP address (such as 127.0.0.1, 0.0.0.0 or ::1)",
                true,
                {},
                0};
    }
    Listening listening;
    listening.host = ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string();
    const tcp::endpoint endpoint(ip, port);
    acceptor.open(endpoint.protocol(), error);
#ifndef _WIN32
    // On Windows this option would let a second program take the port from under the first.
    if (!error) {
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    }
#endif
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        acceptor.listen(net::socket_base::max_listen_connections, error);
    }
    if (error) {
        listening.error =
            "cannot serve on " + listening.host + ":" + std::to_string(port) + ": " + error.message();
        return listening;
    }
    listening.port = acceptor.local_endpoint(error).port();
    return listening;
}

} // namespace appa_log
