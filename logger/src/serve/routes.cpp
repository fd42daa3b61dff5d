/*
 * Turns a request's header and the held state into one response. respond() calls choose(), which
 * checks Host, transfer coding, method and body in turn, and only then lets route() parse the
 * query and find the path, first in the table of routes, then among the page's files. Handlers
 * build either a whole body with answer() or, with stream(), a header and a Feed whose pieces are
 * sent after it. Whether the connection stays open is settled in choose() once the handler is
 * done, except for a feed, which needs the close. refuse() answers where there is no request to
 * route.
 */
#include "routes.h"

#include "figures.h"
#include "history.h"
#include "json.h"
#include "metrics.h"
#include "query.h"
#include "round_json.h"
#include "run_json.h"
#include "web_files.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

namespace appa_log {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view text_type = "text/plain";
constexpr std::string_view json_type = "application/json";

std::string_view view(boost::beast::string_view text) {
    return {text.data(), text.size()};
}

// The whole text has to be the number: "12a" stops at the "a" and gives nullopt, as do an empty
// text, a sign, a space and a value past 64 bits. Leading zeros are taken, so "007" is 7.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The row after `seq`; none comes after the largest number.
std::uint64_t after(std::uint64_t seq) {
    // Adding one to the largest number would wrap to 0, which is below every row the client has
    // already had.
    return seq == std::numeric_limits<std::uint64_t>::max() ? seq : seq + 1;
}

Response header(http::status status, std::string_view type, bool keep) {
    Response response;
    http::response<http::string_body>& message = response.message;
    message.result(status);
    // Set before keep_alive(), which picks the Connection field by version: in 1.1 staying open is
    // the default, and only a close has to be written.
    message.version(11);
    message.set(http::field::server, "appa-log");
    message.set(http::field::content_type, type);
    message.set(http::field::cache_control, "no-store");
    message.keep_alive(keep);
    return response;
}

Response answer(http::status status, std::string_view type, std::string body, bool keep = true) {
    Response response = header(status, type, keep);
    // The length is taken before the body is moved away, and stays in the header when respond()
    // empties the body for HEAD.
    response.message.content_length(body.size());
    response.message.body() = std::move(body);
    return response;
}

// The rows from `from` on, to the closing of the connection.
Response stream(std::string_view type, Feed feed) {
    // No Content-Length is set here, so only the close can tell the client where the rows end;
    // that is why keep is false.
    Response response = header(http::status::ok, type, false);
    response.feed = feed;
    return response;
}

// 127.0.0.0/8 written as four numbers of 0 to 255.
bool is_loopback_v4(std::string_view name) {
    int parts = 0;
    while (parts < 4) {
        const std::size_t dot = name.find('.');
        const std::optional<std::uint64_t> part = parse_number(name.substr(0, dot));
        // parse_number() takes leading zeros, so the length is checked too: "0001" is the number 1
        // and still fails, while "001" passes. Only the first number is held to 127. The test of
        // `part` must stay in front of the ones that dereference it.
        if (!part || *part > 255 || name.substr(0, dot).size() > 3 || (parts == 0 && *part != 127)) {
            return false;
        }
        ++parts;
        if (dot == std::string_view::npos) {
            break;
        }
        name.remove_prefix(dot + 1);
    }
    return parts == 4 && name.find('.') == std::string_view::npos;
}

// A Host, with or without a port, of this machine's loopback or of `others`.
bool names_this_machine(std::string_view host, const HostNames& others) {
    // An IPv6 address has colons of its own, so a bracketed name ends after its "]": "[::1]:8080"
    // splits into "[::1]" and ":8080", "localhost:8080" at its first colon. Without a "]" the end
    // stays npos, and the whole text is taken as the name.
    std::size_t end = host.starts_with('[') ? host.find(']') : host.find(':');
    if (end != std::string_view::npos && host.starts_with('[')) {
        ++end;
    }
    const std::string_view name = host.substr(0, end);
    const std::string_view port = end == std::string_view::npos ? "" : host.substr(end);
    // What follows the name must be a colon and digits, so "[::1]x" fails. A colon alone passes,
    // as the search for a non-digit then starts at the end of the text.
    if (!port.empty() &&
        (port.front() != ':' || port.find_first_not_of("0123456789", 1) != std::string_view::npos)) {
        return false;
    }
    // Names are compared as text, and none is looked up. Case does not matter, neither for
    // localhost nor for the names in `others`.
    return is_loopback_v4(name) || name == "[::1]" || boost::beast::iequals(name, "localhost") ||
           std::any_of(others.begin(), others.end(),
                       [&](const std::string& other) { return boost::beast::iequals(name, other); });
}

using Since = std::optional<std::uint64_t>;

// What a route is asked, past its path: the query's parameters, and since= read from them.
struct Asked {
    // Refers to a local of route(), so a handler may use it during its call but must not leave it
    // in a Feed, which lives on after route() returns.
    const Query& query;
    Since since;
};

Response newest_row(const Request&, const Asked&, const Held& held) {
    const Ring& ring = held.ring;
    // A last() of 0 stands for a ring without a row. The client gets 503 and is told to ask again
    // in a second, rather than an empty object it might take for a reading.
    if (ring.last() == 0) {
        std::string body;
        Json(body).open_object().member("error", "no reading yet").close();
        Response response = answer(http::status::service_unavailable, json_type, body + "\n");
        response.message.set(http::field::retry_after, "1");
        return response;
    }
    const Round round = ring.at(ring.last());
    char age[32];
    std::snprintf(age, sizeof age, "%.3f", std::chrono::duration<double>(held.now - round.time).count());
    std::string body;
    Json json(body);
    // The object is opened here rather than by append_round_json(), so that age_seconds can join
    // the round's own members before the close. The age is formatted first and written as a JSON
    // number: 1.25 s becomes 1.250.
    json.open_object();
    write_round_members(json, round, ring.last(), held.table);
    json.key("age_seconds").number(age).close();
    return answer(http::status::ok, json_type, body + "\n");
}

Response rows_as_json(const Request&, const Asked& asked, const Held& held) {
    // since=41 starts at row 42, and no since= counts as 0 and so starts at row 1. The feed is
    // also given the newest row's number as it stands at this request, where events() passes 0.
    return stream(json_type, Feed(Feed::Kind::json, after(asked.since.value_or(0)), held.ring.last()));
}

Response rows_as_csv(const Request&, const Asked& asked, const Held& held) {
    Response response = stream("text/csv; charset=utf-8",
                               Feed(Feed::Kind::csv, after(asked.since.value_or(0)), held.ring.last()));
    // Makes a browser save the rows under this name instead of showing them.
    response.message.set(http::field::content_disposition, "attachment; filename=\"readings.csv\"");
    return response;
}

Response events(const Request& request, const Asked& asked, const Held& held) {
    // A browser that reconnects says where it left off; a new client gets the newest row first.
    Since since = asked.since;
    // The field wins over since=, because a browser reconnects to the same URL, whose since= is by
    // then out of date. An id that is no number leaves `since` empty, and the client starts as a
    // new one does.
    if (const auto field = request.find("Last-Event-ID"); field != request.end()) {
        since = parse_number(view(field->value()));
    }
    // With row 7 the newest, a new client starts at 7 and one that last saw 7 starts at 8. On an
    // empty ring last() is 0, and the max makes it start at 1, the first row to come.
    const std::uint64_t from = since ? after(*since) : std::max<std::uint64_t>(held.ring.last(), 1);
    return stream("text/event-stream", Feed(Feed::Kind::events, from, 0));
}

Response statuses(const Request&, const Asked&, const Held&) {
    return answer(http::status::ok, json_type, statuses_json());
}

Response metrics(const Request&, const Asked&, const Held& held) {
    return answer(http::status::ok, "text/plain; version=0.0.4; charset=utf-8",
                  metrics_text(held.ring, held.table, held.now, held.config.started, held.recordings));
}

// A route over a stretch of the held rounds, whose query is /api/history's.
template <auto answer_of> Response stretch(const Request&, const Asked& asked, const Held& held) {
    // The function is a template argument, so each instance is a plain function that fits Route's
    // pointer. It reports a bad query by filling `error`; its body is then dropped and the text
    // goes out with a 400.
    std::string error;
    std::string body = answer_of(held.ring, held.minutes, held.table,
                                 HistoryQuery{asked.query.get("meter"), asked.query.get("from"),
                                              asked.query.get("to"), asked.query.get("points")},
                                 error);
    if (!error.empty()) {
        return answer(http::status::bad_request, text_type, error + "\n");
    }
    return answer(http::status::ok, json_type, std::move(body));
}

Response config(const Request&, const Asked&, const Held& held) {
    return answer(http::status::ok, json_type, config_json(held.table, held.config, &held.ring));
}

Response alarms(const Request&, const Asked&, const Held& held) {
    return answer(http::status::ok, json_type, alarms_json(held.ring, held.table));
}

Response recordings(const Request&, const Asked&, const Held& held) {
    // The pointer is null in a run without --record-when, so it is tested before use; the 404
    // tells such a run from one that has recorded nothing yet.
    if (held.recordings == nullptr) {
        return answer(http::status::not_found, text_type, "this run records nothing: it has no --record-when\n");
    }
    return answer(http::status::ok, json_type, held.recordings->json() + "\n");
}

// Every route but the page's files, which web_files lists.
struct Route {
    std::string_view path;
    Response (*answer)(const Request&, const Asked&, const Held&);
};
// Paths are compared whole and by case, so "/api/alarms/" does not match "/api/alarms". The table
// is searched before the page's files, and an entry here hides a file of the same path.
constexpr Route routes[] = {
    {"/api/reading", newest_row},
    {"/api/readings", rows_as_json},
    {"/api/events", events},
    {"/api/statuses", statuses},
    {"/readings.csv", rows_as_csv},
    {"/metrics", metrics},
    {"/api/history", stretch<history_answer>},
    {"/api/config", config},
    {"/api/alarms", alarms},
    {"/api/figures", stretch<figures_answer>},
    {"/api/figures/all", stretch<all_figures_answer>},
    {"/api/recordings", recordings},
};

Response route(const Request& request, const Held& held) {
    const std::string_view target = view(request.target());
    const std::string_view path = target.substr(0, target.find('?'));
    std::string error;
    const Query query =
        Query::read(path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view(), error);
    // The query and since= are checked before the path is looked up, so a malformed one gets a 400
    // on whatever path it comes with, even one that takes no parameters.
    if (!error.empty()) {
        return answer(http::status::bad_request, text_type, error + "\n");
    }
    Since since;
    if (const std::optional<std::string_view> value = query.get("since")) {
        since = parse_number(*value);
        if (!since) {
            return answer(http::status::bad_request, text_type,
                          "since= takes a reading's sequence number (its seq, or its event's id).\n");
        }
    }
    for (const Route& route : routes) {
        if (route.path == path) {
            return route.answer(request, {query, since}, held);
        }
    }
    for (std::size_t i = 0; i < web_file_count; ++i) {
        if (web_files[i].path == path) {
            return answer(http::status::ok, web_files[i].type,
                          std::string(reinterpret_cast<const char*>(web_files[i].data), web_files[i].size));
        }
    }
    return answer(http::status::not_found, text_type, "Not found.\n");
}

// The order matters: the Host and the codings are settled first, and their refusals close the
// connection. The method comes before the body, so a POST with a body learns from the 405 which
// methods are allowed.
Response choose(const Request& request, const Held& held) {
    // HTTP/1.1 names exactly one Host, HTTP/1.0 at most one: two could name different hosts to the
    // check below and to a proxy in front.
    const std::size_t hosts = request.count(http::field::host);
    if (hosts > 1 || (hosts == 0 && request.version() >= 11)) {
        return answer(http::status::bad_request, text_type, "A request names exactly one Host.\n", false);
    }
    // A coding that is not understood leaves where the next request starts unknown.
    const auto [codings, codings_end] = request.equal_range(http::field::transfer_encoding);
    for (auto field = codings; field != codings_end; ++field) {
        for (const auto coding : http::token_list(field->value())) {
            if (!boost::beast::iequals(coding, "chunked")) {
                return answer(http::status::not_implemented, text_type,
                              "Only the chunked transfer coding is understood.\n", false);
            }
        }
    }
    // An HTTP/1.0 request without a Host passes, as it has no name to compare.
    if (hosts == 1 && !names_this_machine(view(request[http::field::host]), held.hosts)) {
        return answer(http::status::misdirected_request, text_type,
                      "This appa-log answers requests for this machine's names and addresses only "
                      "(--allow-host adds one).\n",
                      false);
    }
    // The body of a request is never read: the connection ends after the answer.
    const bool body =
        request.count(http::field::transfer_encoding) != 0 ||
        (request.has_content_length() && parse_number(view(request[http::field::content_length])) != 0u);
    // A Content-Length that cannot be parsed is nullopt, which differs from 0, and so counts as a
    // body; "0" does not. Kept open, the connection would have the unread bytes taken for the next
    // request.
    const bool keep = request.keep_alive() && !body;
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        Response response = answer(http::status::method_not_allowed, text_type, "Only GET and HEAD.\n", keep);
        response.message.set(http::field::allow, "GET, HEAD");
        return response;
    }
    if (body) {
        return answer(http::status::bad_request, text_type, "A request here has no body.\n", false);
    }
    Response response = route(request, held);
    // The handlers' answers say keep-alive by default, and the client's wish replaces that here. A
    // feed keeps the close that stream() gave it.
    if (!response.feed) {
        response.message.keep_alive(keep);
    }
    return response;
}

} // namespace

Response respond(const Request& request, const Held& held) {
    Response response = choose(request, held);
    if (request.method() == http::verb::head) {
        // The header a GET would get, its Content-Length too; a feed's without the feed, which would
        // have ended with the connection.
        if (response.feed) {
            // Without the feed nothing follows the header, so the connection may go on. The
            // request's own wish is enough here, since choose() lets no request with a body get as
            // far as a feed.
            response.feed.reset();
            response.message.keep_alive(request.keep_alive());
        }
        response.message.body().clear();
    }
    return response;
}

// Every answer passes false for keep. The switch has no default, so that a compiler can warn of a
// new Refusal left out; bad_request leaves the switch for the return at the end.
Response refuse(Refusal why) {
    switch (why) {
    case Refusal::header_too_large:
        return answer(http::status::request_header_fields_too_large, text_type, "Request header too large.\n",
                      false);
    case Refusal::too_many_clients: {
        Response response =
            answer(http::status::service_unavailable, text_type,
                   "Too many clients at once: this one has sent the least. Try again.\n", false);
        response.message.set(http::field::retry_after, "5");
        return response;
    }
    case Refusal::request_timeout:
        return answer(http::status::request_timeout, text_type, "The request took too long to come.\n",
                      false);
    case Refusal::folded_line:
        return answer(http::status::bad_request, text_type,
                      "A header line continues the one before it (it starts with a space or a tab).\n",
                      false);
    case Refusal::bad_request:
        break;
    }
    return answer(http::status::bad_request, text_type, "Bad request.\n", false);
}

} // namespace appa_log
