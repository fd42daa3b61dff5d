// The live view over HTTP: the page, the readings for scripts, server-sent events and Prometheus
// metrics, on a thread of its own. The logging thread hands each row over and never waits for a client.
#pragma once

#include "alarms.h"
#include "recorder.h"
#include "row.h"
#include "run_json.h"
#include "started.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace appa_log {

class Server {
  public:
    using Started = appa_log::Started;

    Server();
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on `address` (an IPv4 or IPv6 address) and `port` and starts serving the rounds of the
    // meters `table` names; `config` is what the page learns of the run (/api/config). Without an
    // address, on 127.0.0.1. Only requests whose Host names this machine, or one of `allow_hosts`,
    // are answered. With `config.record_when`, /api/recordings lists the recordings and the metrics count them.
    Started start(const Table& table, RunConfig config, const std::string& address, std::uint16_t port,
                  const std::vector<std::string>& allow_hosts = {});
    // From the logging thread: holds the round, with the alarms raised or cleared in it, and tells the
    // clients; returns at once.
    // The recordings that started, took rounds or ended in it come along.
    void add(const Round& round, const std::vector<AlarmNotice>& notices = {},
             const std::vector<Recording>& recordings = {});
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What a user is told of a started server: where to open the live view, and, when it is open to the
// network, that anyone there can read the meter. Lines for standard error.
// `doing` and `service` name the server: "answering SCPI on", "SCPI".
std::string serving_text(const Server::Started& started, std::string_view doing = "serving the live view on",
                         std::string_view service = "the live view");

} // namespace appa_log
