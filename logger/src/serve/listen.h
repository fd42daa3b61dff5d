// Where a server of appa-log listens: the address and port of --serve or --scpi, taken or refused
// alike for both, and told alike. Included only by the servers' own sources, which compile Asio anyway.
#pragma once

#include "net_addresses.h"
#include "started.h"

#include <boost/asio/ip/tcp.hpp>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

namespace appa_log {

// Why a listening socket cannot be had, in words that say what to do. Winsock has no words of its own for
// its codes on every system ("Unknown error (10048)"), so the common ones get ours, on Linux as well;
// `address` is what the user named, empty for the default.
inline std::string listen_failure(const boost::system::error_code& error, const std::string& option,
                                  const std::string& address) {
    const std::string free_port = option + " " + (address.empty() ? std::string() : address + ":") + "0";
#ifdef _WIN32
    constexpr int not_here = WSAEADDRNOTAVAIL;
    // Windows refuses a port that it keeps for itself (Hyper-V's ranges) or that another program holds
    // for itself alone.
    const std::string refused = "the port is reserved by the system or held by another program";
#else
    constexpr int not_here = EADDRNOTAVAIL;
    const std::string refused = "a port below 1024 needs root's rights";
#endif
    if (error == boost::asio::error::address_in_use) {
        return "the port is in use by another program: give another port, or " + free_port +
               " to have a free one picked";
    }
    if (error == boost::asio::error::access_denied) {
        return refused + ": give another port, or " + free_port + " to have a free one picked";
    }
    if (error.value() == not_here && error.category() == boost::system::system_category()) {
        return address + " is no address of this computer: give one of its own, 127.0.0.1 for this computer "
                         "only, or 0.0.0.0 for all its networks";
    }
    return error.message();
}

struct Listening {
    std::string error;        // empty once it listens
    bool bad_address = false; // the address is no IP address, rather than one that cannot be had
    std::string host;         // "127.0.0.1", "[::1]"
    std::uint16_t port = 0;   // the one chosen when 0 was asked for
    bool loopback = true;
    bool every_address = false; // 0.0.0.0 or ::
    bool v6 = false;

    // Where it is reached, as "SCHEME" HOST ":" PORT "PATH": on this machine's loopback for every
    // address, and then on each of its network addresses for others.
    Started started(std::string_view scheme, std::string_view path) const {
        const std::string served = ":" + std::to_string(port) + std::string(path);
        Started started;
        started.to_network = !loopback;
        started.every_address = every_address;
        if (every_address) {
            started.url = std::string(scheme) + (v6 ? "[::1]" : "127.0.0.1") + served;
            for (const std::string& other : network_addresses(v6)) {
                started.network_urls.push_back(std::string(scheme) + (v6 ? "[" + other + "]" : other) +
                                               served);
            }
        } else {
            started.url = std::string(scheme) + host + served;
        }
        return started;
    }
};

// Opens, binds and listens with `acceptor` on `address` (127.0.0.1 when empty) and `port`; `option`
// names the option in the messages.
inline Listening listen_on(boost::asio::ip::tcp::acceptor& acceptor, const std::string& address,
                           std::uint16_t port, const std::string& option) {
    namespace net = boost::asio;
    using tcp = net::ip::tcp;
    boost::system::error_code error;
    Listening listening;
    const net::ip::address ip = net::ip::make_address(address.empty() ? "127.0.0.1" : address, error);
    if (error) {
        listening.error =
            option + ": '" + address + "' is not an IP address (such as 127.0.0.1, 0.0.0.0 or ::1)";
        listening.bad_address = true;
        return listening;
    }
    listening.host = ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string();
    listening.loopback = ip.is_loopback();
    listening.every_address = ip.is_unspecified();
    listening.v6 = ip.is_v6();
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
        listening.error = "cannot serve on " + listening.host + ":" + std::to_string(port) + ": " +
                          listen_failure(error, option, address.empty() ? std::string() : listening.host);
        return listening;
    }
    listening.port = acceptor.local_endpoint(error).port();
    return listening;
}

} // namespace appa_log
