// The limits that keep one client, or a crowd of them, from taking what the others need, with where
// their numbers come from; --help and the docs name them. The logging never waits on any of them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace appa_log {

// The live view's connections at once. A process on Linux may hold 1,024 descriptors unless raised;
// this leaves room for the meters' ports, the CSV, SCPI and the hooks, and bounds what clients hold
// of the server's memory to about 18 MB (an 8 kB header and a 64 kB piece of a stream each), which a
// Raspberry Pi has. When full, the connection that has sent the least of a request and waited the
// longest gives way to a new one.
inline constexpr std::size_t max_connections = 256;
// Event streams at once: a quarter of the connections, so that the page's files, /metrics and scripts
// always have room while a wall screen and dozens of tabs, which reconnect by themselves, stay open.
// A new stream past it closes the oldest, which is told to come back after stream_back_in.
inline constexpr std::size_t max_streams = 64;
inline constexpr std::chrono::seconds stream_back_in{30};
// Rows that may come while a stream's client does not take its last piece: a minute at the fastest
// interval. One further behind is closed; its browser comes back where it left off.
inline constexpr std::size_t max_stream_lag = 120;
// A request's header: the largest a browser sends with its cookies is far below.
inline constexpr std::uint32_t header_limit = 8 * 1024;
// For a whole request header, on a new connection or a kept one; a browser sends it in one piece.
inline constexpr std::chrono::seconds request_limit{5};
// A connection that has sent nothing yet does not give way before this: its request may be on its way.
inline constexpr std::chrono::seconds request_grace{1};
// For a client to take one piece of its answer.
inline constexpr std::chrono::seconds write_limit{30};

// SCPI clients at once: a bench's scripts, each with its connection.
inline constexpr std::size_t max_scpi_clients = 8;
// When all are taken, the one silent the longest gives way to a new one once silent for this long:
// longer than a script waits between the queries of one measurement.
inline constexpr std::chrono::seconds scpi_give_way_after{10};
// A client that sends nothing for this long is dropped, full or not.
inline constexpr std::chrono::minutes scpi_idle_limit{5};

} // namespace appa_log
