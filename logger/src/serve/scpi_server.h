// appa-log --scpi: SCPI on a raw TCP socket, for lab scripts, on a thread of its own. Each round's
// snapshot is handed over from the logging thread, which never waits for a client.
#pragma once

#include "options.h"
#include "row.h"
#include "scpi_channels.h"
#include "serve_limits.h"
#include "started.h"

#include <chrono>
#include <memory>
#include <string>

namespace appa_log {

class ScpiServer {
  public:
    explicit ScpiServer(const Table& table);
    ~ScpiServer();
    ScpiServer(const ScpiServer&) = delete;
    ScpiServer& operator=(const ScpiServer&) = delete;

    // Listens where --scpi says, 127.0.0.1 unless it names an address; `url` says where:
    // "127.0.0.1:5025". A READ? waits at most one interval and the longest answer wait for the
    // next reading.
    Started start(const Options& options);
    // From the logging thread: the round as the clients see it from now on; returns at once.
    void add(const Round& round);
    void stop();

  private:
    struct Impl;
    ScpiChannels channels_; // on the logging thread
    std::unique_ptr<Impl> impl_;
};

} // namespace appa_log
