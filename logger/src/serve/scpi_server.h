// appa-log --scpi: SCPI on a raw TCP socket, for lab scripts, on a thread of its own. Each round's
// snapshot is handed over from the logging thread, which never waits for a client.
#pragma once

#include "options.h"
#include "row.h"
#include "scpi_channels.h"
#include "server.h"

#include <chrono>
#include <memory>
#include <string>

namespace appa_log {

// At most this many clients at once; one more is closed as soon as it connects.
inline constexpr std::size_t max_scpi_clients = 8;
// A client that sends nothing for this long is dropped.
inline constexpr std::chrono::minutes scpi_idle_limit{5};

class ScpiServer {
  public:
    explicit ScpiServer(const Table& table);
    ~ScpiServer();
    ScpiServer(const ScpiServer&) = delete;
    ScpiServer& operator=(const ScpiServer&) = delete;

    // Listens where --scpi says, 127.0.0.1 unless it names an address; `url` says where:
    // "127.0.0.1:5025". A READ? waits at most one interval and the longest answer wait for the
    // next reading.
    Server::Started start(const Options& options);
    // From the logging thread: the round as the clients see it from now on; returns at once.
    void add(const Round& round);
    void stop();

  private:
    struct Impl;
    ScpiChannels channels_; // on the logging thread
    std::unique_ptr<Impl> impl_;
};

} // namespace appa_log
