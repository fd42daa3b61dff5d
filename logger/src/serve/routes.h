// Which answer a request gets: a free function of the request and of what the server holds, with no
// connection in it, so that a route is added in one place and tested without a socket. The session only
// moves the bytes: it writes the answer's message, then the pieces of its feed, if it has one.
#pragma once

#include "feed.h"
#include "ring.h"
#include "recordings.h"
#include "run_json.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace appa_log {

// The names and addresses a request's Host may give beside the loopback's: lower case, without a port,
// an IPv6 address in brackets.
using HostNames = std::vector<std::string>;

// A request's header. Nothing here takes a body, so none is ever read.
using Request = boost::beast::http::request<boost::beast::http::empty_body>;

// What the answers are made from.
struct Held {
    const Ring& ring;
    const Table& table;      // the run's meters and columns
    const RunConfig& config; // /api/config
    // Only requests whose Host names this machine are answered, so that a page of another site, whose
    // name was made to point here, reads nothing: its loopback's names (127.0.0.0/8, [::1], localhost)
    // and these.
    const HostNames& hosts;
    std::chrono::system_clock::time_point now;
    const Recordings* recordings = nullptr; // with --record-when
};

struct Response {
    // With a feed, the header only: the feed's pieces follow it, and the closing of the connection ends them.
    boost::beast::http::response<boost::beast::http::string_body> message;
    std::optional<Feed> feed;
    // The connection goes on to the next request after this answer.
    bool keep_alive() const { return message.keep_alive(); }
};

Response respond(const Request& request, const Held& held);

// The answers to what never became a request, and to one that the server has no room for; each ends
// its connection.
enum class Refusal { bad_request, folded_line, header_too_large, request_timeout, too_many_clients };
Response refuse(Refusal why);

} // namespace appa_log
