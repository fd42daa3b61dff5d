/*
 * Lists, as text and without repeats, the IPv4 or the IPv6 addresses of the adapters that are up,
 * leaving out loopback and IPv6 link-local ones. Windows fills one buffer with linked adapters,
 * each with its own chain of unicast addresses, and the function walks both levels. When the list
 * cannot be had, the result is empty.
 */
#include "net_addresses.h"

// Before windows.h, which would bring the first Winsock's declarations.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <algorithm>
#include <vector>

namespace appa_log {

std::vector<std::string> network_addresses(bool ipv6) {
    std::vector<std::string> addresses;
    const ULONG family = ipv6 ? AF_INET6 : AF_INET;
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // The list's size is known only by asking; it may grow between the two calls.
    std::vector<unsigned char> buffer(16 * 1024);
    ULONG size = static_cast<ULONG>(buffer.size());
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The result starts as an overflow so that the first pass runs. A call that finds the buffer
    // too small puts the size it needs in `size`, and the next pass resizes to that; after three
    // tries it gives up.
    for (int tries = 0; tries < 3 && result == ERROR_BUFFER_OVERFLOW; ++tries) {
        buffer.resize(size);
        result = GetAdaptersAddresses(family, flags, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR) {
        return addresses;
    }
    // The adapters, and the addresses they point to, lie inside `buffer`, which must not be
    // resized during the walk.
    for (const IP_ADAPTER_ADDRESSES* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
         adapter != nullptr; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) {
            continue;
        }
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
             unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            char text[INET6_ADDRSTRLEN] = "";
            if (address->sa_family == AF_INET) {
                const in_addr& ip = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
                if (ip.s_net == 127) {
                    continue;
                }
                inet_ntop(AF_INET, &ip, text, sizeof text);
            } else if (address->sa_family == AF_INET6) {
                const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
                if (IN6_IS_ADDR_LINKLOCAL(&ip) || IN6_IS_ADDR_LOOPBACK(&ip)) {
                    continue;
                }
                inet_ntop(AF_INET6, &ip, text, sizeof text);
            }
            if (text[0] != '\0' && std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
                addresses.emplace_back(text);
            }
        }
    }
    return addresses;
}

} // namespace appa_log
