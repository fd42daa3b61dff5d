/*
 * Lists, as text and without repeats, the IPv4 or the IPv6 addresses of the interfaces that are
 * up, loopback left out. Each address is turned into text before the system's list is freed, so
 * nothing returned points into it. A failing getifaddrs gives an empty result.
 */
#include "net_addresses.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace appa_log {

std::vector<std::string> network_addresses(bool ipv6) {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return addresses;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface can be listed without an address, so the null test must come before
        // sa_family is read.
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0 ||
            (entry->ifa_flags & IFF_LOOPBACK)) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = "";
        if (!ipv6 && entry->ifa_addr->sa_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text,
                      sizeof text);
        } else if (ipv6 && entry->ifa_addr->sa_family == AF_INET6) {
            const in6_addr& address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
            // An fe80:: address works only together with its interface, which inet_ntop's text
            // does not name.
            if (IN6_IS_ADDR_LINKLOCAL(&address)) {
                continue;
            }
            inet_ntop(AF_INET6, &address, text, sizeof text);
        } else {
            continue;
        }
        if (text[0] != '\0' && std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
            addresses.emplace_back(text);
        }
    }
    freeifaddrs(list);
    return addresses;
}

} // namespace appa_log
