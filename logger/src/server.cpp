// One translation unit for all of Boost.Beast and Asio, so that the slow headers compile once.
#include "server.h"

#include "live.h"
#include "web_files.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace appa_log {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

// Limits that keep one client from taking what the others need; the logging never waits on any of them.
constexpr std::size_t max_clients = 128;
constexpr std::uint32_t header_limit = 8 * 1024;
constexpr auto idle_limit = std::chrono::seconds(15);  // for a request to come, on a new or kept connection
constexpr auto write_limit = std::chrono::seconds(30); // for a client to take one piece of its answer
constexpr auto comment_interval = std::chrono::seconds(15);
// What a client of a stream is sent at once: a slow reader holds this much of the server's memory at
// most, and is dropped when it takes longer than write_limit over it.
constexpr std::size_t piece_size = 64 * 1024;

class Session;

struct Hub {
    Hub(Table columns, std::string setup) : table(std::move(columns)), config(std::move(setup)) {}
    Table table;
    std::string config; // /api/config's answer
    Ring ring;
    std::size_t clients = 0;
    // The clients of /api/events, held here while they wait for the next row.
    std::vector<std::shared_ptr<Session>> listeners;

    void notify(bool comment);
};

enum class Feed { none, events, csv, json };

std::optional<std::uint64_t> parse_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, Hub& hub) : stream_(std::move(socket)), hub_(hub) {
        ++hub_.clients;
        refused_ = hub_.clients > max_clients;
    }
    ~Session() { --hub_.clients; }

    void start() { read(); }

    // Whether a stream has sent every row held.
    bool sent_all() const { return !writing_ && cursor_ > hub_.ring.last(); }

    // Sends what the stream has not sent yet; with `comment`, a comment line when there is nothing else.
    void pump(bool comment) {
        if (!streaming_ || writing_) {
            return;
        }
        const Ring& ring = hub_.ring;
        out_.clear();
        if (first_piece_) {
            out_ = feed_ == Feed::events ? "retry: 2000\n\n"
                   : feed_ == Feed::json ? "["
                                         : hub_.table.header();
        }
        // Rows overwritten while the client was slow are gone; it goes on with the oldest held.
        cursor_ = std::max(cursor_, ring.first());
        const std::uint64_t end = feed_ == Feed::events ? ring.last() : std::min(end_, ring.last());
        for (; cursor_ <= end && out_.size() < piece_size; ++cursor_) {
            const Round& round = ring.at(cursor_);
            switch (feed_) {
            case Feed::events:
                out_ += "id: " + std::to_string(cursor_) + "\ndata: ";
                append_round_json(out_, round, cursor_, hub_.table);
                out_ += "\n\n";
                break;
            case Feed::csv:
                out_ += hub_.table.row(round);
                break;
            case Feed::json:
                for (std::size_t meter = 0; meter < round.rows.size(); ++meter) {
                    if (!first_row_) {
                        out_ += ",\n";
                    }
                    first_row_ = false;
                    append_json(out_, round.rows[meter], cursor_, hub_.table.meters()[meter]);
                }
                break;
            case Feed::none:
                break;
            }
        }
        first_piece_ = false;
        if (feed_ != Feed::events && cursor_ > end) {
            if (feed_ == Feed::json) {
                out_ += "]\n";
            }
            last_piece_ = true;
        }
        if (out_.empty()) {
            if (!comment) {
                return;
            }
            out_ = ":\n\n";
        }
        writing_ = true;
        stream_.expires_after(write_limit);
        net::async_write(stream_, net::buffer(out_),
                         [self = shared_from_this()](error_code error, std::size_t) {
                             self->writing_ = false;
                             if (error || self->last_piece_) {
                                 self->close();
                                 return;
                             }
                             self->pump(false);
                         });
    }

  private:
    void read() {
        parser_.emplace();
        parser_->header_limit(header_limit);
        parser_->body_limit(0);
        stream_.expires_after(idle_limit);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](error_code error, std::size_t) { self->on_read(error); });
    }

    void on_read(error_code error) {
        if (error == http::error::header_limit) {
            reply(http::status::request_header_fields_too_large, "text/plain", "Request header too large.\n",
                  false, false);
        } else if (error == http::error::end_of_stream || error == beast::error::timeout ||
                   error == net::error::operation_aborted || error == net::error::connection_reset ||
                   error == net::error::eof) {
            close();
        } else if (error) {
            reply(http::status::bad_request, "text/plain", "Bad request.\n", false, false);
        } else {
            handle();
        }
    }

    void handle() {
        const http::request<http::empty_body>& request = parser_->get();
        const bool keep = request.keep_alive();
        if (refused_) {
            response_.set(http::field::retry_after, "5");
            reply(http::status::service_unavailable, "text/plain", "Too many clients at once.\n", false,
                  false);
            return;
        }
        const bool head = request.method() == http::verb::head;
        if (!head && request.method() != http::verb::get) {
            response_.set(http::field::allow, "GET, HEAD");
            reply(http::status::method_not_allowed, "text/plain", "Only GET and HEAD.\n", keep, false);
            return;
        }
        const std::string_view target(request.target().data(), request.target().size());
        const std::string_view path = target.substr(0, target.find('?'));
        std::optional<std::uint64_t> since;
        if (path.size() < target.size()) {
            std::string_view query = target.substr(path.size() + 1);
            while (!query.empty()) {
                const std::string_view pair = query.substr(0, query.find('&'));
                query.remove_prefix(std::min(query.size(), pair.size() + 1));
                if (pair.substr(0, 6) == "since=") {
                    since = parse_number(pair.substr(6));
                    if (!since) {
                        reply(http::status::bad_request, "text/plain",
                              "since= takes a reading's sequence number (its seq, or its event's id).\n",
                              keep, head);
                        return;
                    }
                }
            }
        }
        const Ring& ring = hub_.ring;
        constexpr std::string_view json_type = "application/json";
        if (path == "/api/reading") {
            if (ring.last() == 0) {
                response_.set(http::field::retry_after, "1");
                reply(http::status::service_unavailable, json_type, "{\"error\":\"no reading yet\"}\n", keep,
                      head);
                return;
            }
            std::string body;
            append_round_json(body, ring.at(ring.last()), ring.last(), hub_.table);
            char age[48];
            std::snprintf(
                age, sizeof age, ",\"age_seconds\":%.3f}\n",
                std::chrono::duration<double>(std::chrono::system_clock::now() - ring.at(ring.last()).time)
                    .count());
            body.pop_back();
            reply(http::status::ok, json_type, body + age, keep, head);
        } else if (path == "/api/readings") {
            stream(Feed::json, since.value_or(0) + 1, json_type, keep, head);
        } else if (path == "/readings.csv") {
            response_.set(http::field::content_disposition, "attachment; filename=\"readings.csv\"");
            stream(Feed::csv, since.value_or(0) + 1, "text/csv; charset=utf-8", keep, head);
        } else if (path == "/api/events") {
            // A browser that reconnects says where it left off; a new client gets the newest row first.
            std::optional<std::uint64_t> last_id = since;
            if (const auto field = request.find("Last-Event-ID"); field != request.end()) {
                last_id = parse_number(std::string_view(field->value().data(), field->value().size()));
            }
            stream(Feed::events, last_id ? *last_id + 1 : std::max<std::uint64_t>(ring.last(), 1),
                   "text/event-stream", keep, head);
        } else if (path == "/api/history") {
            std::string error;
            std::string body = history_answer(
                ring, hub_.table, path.size() < target.size() ? target.substr(path.size() + 1) : "", error);
            if (!error.empty()) {
                reply(http::status::bad_request, "text/plain", error + "\n", keep, head);
                return;
            }
            reply(http::status::ok, json_type, std::move(body), keep, head);
        } else if (path == "/api/config") {
            reply(http::status::ok, json_type, hub_.config, keep, head);
        } else if (path == "/metrics") {
            reply(http::status::ok, "text/plain; version=0.0.4; charset=utf-8",
                  metrics_text(ring, hub_.table, std::chrono::system_clock::now()), keep, head);
        } else {
            for (std::size_t i = 0; i < web_file_count; ++i) {
                if (web_files[i].path == path) {
                    reply(http::status::ok, web_files[i].type,
                          std::string(reinterpret_cast<const char*>(web_files[i].data), web_files[i].size),
                          keep, head);
                    return;
                }
            }
            reply(http::status::not_found, "text/plain", "Not found.\n", keep, head);
        }
    }

    void prepare(http::status status, std::string_view type, bool keep) {
        response_.result(status);
        response_.version(11);
        response_.set(http::field::server, "appa-log");
        response_.set(http::field::content_type, type);
        response_.set(http::field::cache_control, "no-store");
        response_.keep_alive(keep);
    }

    void reply(http::status status, std::string_view type, std::string body, bool keep, bool head) {
        prepare(status, type, keep);
        const std::size_t size = body.size();
        response_.body() = head ? std::string() : std::move(body);
        response_.content_length(size);
        write_response();
    }

    // The rows from `from` on, written piece by piece to the end of the answer, which the closing of
    // the connection marks; events go on for as long as the client stays.
    void stream(Feed feed, std::uint64_t from, std::string_view type, bool keep, bool head) {
        prepare(http::status::ok, type, head && keep);
        response_.body().clear();
        if (head) {
            write_response();
            return;
        }
        feed_ = feed;
        cursor_ = from;
        end_ = hub_.ring.last();
        if (feed == Feed::events) {
            hub_.listeners.push_back(shared_from_this());
        }
        write_response();
    }

    void write_response() {
        stream_.expires_after(write_limit);
        http::async_write(stream_, response_, [self = shared_from_this()](error_code error, std::size_t) {
            Session& session = *self;
            const bool keep = session.response_.keep_alive();
            session.response_ = {};
            if (error) {
                session.close();
            } else if (session.feed_ != Feed::none) {
                session.streaming_ = true;
                session.watch_for_close();
                session.pump(false);
            } else if (keep) {
                session.read();
            } else {
                session.close();
            }
        });
    }

    // A client of a stream sends nothing more; what it does send is read and dropped, and its going
    // away ends the session at once, rather than at the next write. On the socket itself, which has no
    // time limit: a quiet stream is no idle client.
    void watch_for_close() {
        stream_.socket().async_read_some(net::buffer(ignored_),
                                         [self = shared_from_this()](error_code error, std::size_t) {
                                             if (error) {
                                                 self->close();
                                             } else if (self->streaming_) {
                                                 self->watch_for_close();
                                             }
                                         });
    }

    void close() {
        if (feed_ == Feed::events) {
            std::erase(hub_.listeners, shared_from_this());
        }
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.socket().close(ignored);
        streaming_ = false;
        feed_ = Feed::none;
    }

    beast::tcp_stream stream_;
    Hub& hub_;
    beast::flat_buffer buffer_{header_limit};
    std::optional<http::request_parser<http::empty_body>> parser_;
    http::response<http::string_body> response_;
    bool refused_ = false;

    Feed feed_ = Feed::none;
    bool streaming_ = false; // the answer's header is out
    bool writing_ = false;
    bool first_piece_ = true;
    bool first_row_ = true;
    bool last_piece_ = false;
    std::uint64_t cursor_ = 0; // the next row to send
    std::uint64_t end_ = 0;    // the last row a CSV or JSON answer holds
    std::string out_;
    char ignored_[512];
};

void Hub::notify(bool comment) {
    // A client dropped on the way leaves the list meanwhile.
    const std::vector<std::shared_ptr<Session>> now = listeners;
    for (const std::shared_ptr<Session>& session : now) {
        session->pump(comment);
    }
}

} // namespace

struct Server::Impl {
    Impl(Table table, std::string config) : hub(std::move(table), std::move(config)) {}
    Hub hub; // first, so that it outlives the sessions the io_context still holds when it goes
    net::io_context io{1};
    tcp::acceptor acceptor{io};
    net::steady_timer comment_timer{io};
    net::steady_timer retry_timer{io};
    std::mutex lock;
    std::vector<Round> pending; // rounds from the logging thread, not yet in the ring
    std::thread thread;

    ~Impl() {
        // The sessions' sockets go before the io_context they belong to.
        hub.listeners.clear();
    }

    void accept() {
        acceptor.async_accept([this](error_code error, tcp::socket socket) {
            if (!error) {
                std::make_shared<Session>(std::move(socket), hub)->start();
                accept();
            } else if (error != net::error::operation_aborted) {
                // Out of descriptors, say: the clients that are there keep being served meanwhile.
                retry_timer.expires_after(std::chrono::milliseconds(100));
                retry_timer.async_wait([this](error_code waited) {
                    if (!waited) {
                        accept();
                    }
                });
            }
        });
    }

    void comment_later() {
        comment_timer.expires_after(comment_interval);
        comment_timer.async_wait([this](error_code error) {
            if (!error) {
                hub.notify(true);
                comment_later();
            }
        });
    }

    void take() {
        std::vector<Round> rounds;
        {
            std::lock_guard guard(lock);
            rounds.swap(pending);
        }
        for (const Round& round : rounds) {
            hub.ring.push(round);
        }
        hub.notify(false);
    }
};

Server::Server() = default;

Server::~Server() {
    stop();
}

Server::Started Server::start(const Table& table, std::string config, const std::string& address,
                              std::uint16_t port) {
    impl_ = std::make_unique<Impl>(table, std::move(config));
    error_code error;
    const net::ip::address ip = net::ip::make_address(address, error);
    if (error) {
        impl_.reset();
        return {
            "--serve: '" + address + "' is not an IP address (such as 127.0.0.1, 0.0.0.0 or ::1)", true, {}};
    }
    const std::string host = ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string();
    const tcp::endpoint endpoint(ip, port);
    tcp::acceptor& acceptor = impl_->acceptor;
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
        impl_.reset();
        return {"cannot serve on " + host + ":" + std::to_string(port) + ": " + error.message(), false, {}};
    }
    const std::string url =
        "http://" + host + ":" + std::to_string(acceptor.local_endpoint(error).port()) + "/";
    impl_->accept();
    impl_->comment_later();
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
    return {{}, false, url};
}

void Server::add(const Round& round) {
    if (!impl_) {
        return;
    }
    bool first = false;
    {
        std::lock_guard guard(impl_->lock);
        impl_->pending.push_back(round);
        first = impl_->pending.size() == 1;
    }
    if (first) {
        net::post(impl_->io, [impl = impl_.get()] { impl->take(); });
    }
}

void Server::stop() {
    if (!impl_) {
        return;
    }
    // The last rows still reach the clients of the events, unless one is too slow to take them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto state = std::make_shared<std::atomic<int>>(0); // 1: rows still to send, 2: all sent
        net::post(impl_->io, [impl = impl_.get(), state] {
            impl->take();
            const bool sent =
                std::all_of(impl->hub.listeners.begin(), impl->hub.listeners.end(),
                            [](const std::shared_ptr<Session>& session) { return session->sent_all(); });
            *state = sent ? 2 : 1;
        });
        while (*state == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (*state == 2) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    impl_->io.stop();
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
    impl_.reset();
}

} // namespace appa_log
