// One translation unit for Asio and Beast's networking, so that the slow headers compile once. Which
// answer a request gets is respond()'s, in routes.cpp; a session only moves the bytes.
#include "server.h"

#include "listen.h"
#include "net_addresses.h"
#include "routes.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <atomic>
#include <list>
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
// Requests answered at once, event streams included: the next gets 503.
constexpr std::size_t max_answered = 128;
// Connections still sending their request: a new one pushes out the oldest, so that clients that trickle
// their bytes cannot keep out one that sends its request at once.
constexpr std::size_t max_waiting = 64;
constexpr std::uint32_t header_limit = 8 * 1024;
// For a whole request header, on a new connection or a kept one.
constexpr auto request_limit = std::chrono::seconds(5);
constexpr auto write_limit = std::chrono::seconds(30); // for a client to take one piece of its answer
constexpr auto comment_interval = std::chrono::seconds(15);
// What a client of a stream is sent at once: a slow reader holds this much of the server's memory at
// most, and is dropped when it takes longer than write_limit over it.
constexpr std::size_t piece_size = 64 * 1024;

class Session;

struct Hub {
    Hub(Table columns, std::string setup) : table(std::move(columns)), config(std::move(setup)) {}
    Table table;
    std::string config; // what the page learns of the run
    Ring ring;
    bool this_machine_only = false;
    std::size_t answered = 0;
    // The connections still sending their request, the oldest first.
    std::list<Session*> waiting;
    // The clients of /api/events, held here while they wait for the next row.
    std::vector<std::shared_ptr<Session>> listeners;

    void notify(bool comment);
    // Before a new connection: the oldest that is still sending its request goes, if there are too many.
    void make_room();
};

class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, Hub& hub) : stream_(std::move(socket)), hub_(hub) {}
    ~Session() {
        stop_waiting();
        set_answered(false);
    }

    void start() { read(); }

    // Whether a stream has sent every row held.
    bool sent_all() const { return !writing_ && response_.feed && response_.feed->caught_up(hub_.ring); }

    // Sends what the stream has not sent yet; with `comment`, a comment line when there is nothing else.
    void pump(bool comment) {
        if (!streaming_ || writing_) {
            return;
        }
        out_ = response_.feed->next(hub_.ring, hub_.table, piece_size, comment);
        if (out_.empty()) {
            return;
        }
        writing_ = true;
        stream_.expires_after(write_limit);
        net::async_write(stream_, net::buffer(out_),
                         [self = shared_from_this()](error_code error, std::size_t) {
                             self->writing_ = false;
                             if (error || self->response_.feed->ended()) {
                                 self->close();
                                 return;
                             }
                             self->pump(false);
                         });
    }

    void close() {
        stop_waiting();
        set_answered(false);
        if (response_.feed && response_.feed->kind() == Feed::Kind::events) {
            std::erase(hub_.listeners, shared_from_this());
        }
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.socket().close(ignored);
        streaming_ = false;
    }

  private:
    void read() {
        parser_.emplace();
        parser_->header_limit(header_limit);
        hub_.waiting.push_back(this);
        waiting_ = std::prev(hub_.waiting.end());
        // For the whole header, not for each byte: a client that trickles it is dropped as soon.
        stream_.expires_after(request_limit);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](error_code error, std::size_t) { self->on_read(error); });
    }

    void on_read(error_code error) {
        stop_waiting();
        if (error == http::error::header_limit) {
            answer(refuse(Refusal::header_too_large));
        } else if (error == http::error::end_of_stream || error == beast::error::timeout ||
                   error == net::error::operation_aborted || error == net::error::connection_reset ||
                   error == net::error::eof) {
            close();
        } else if (error) {
            answer(refuse(Refusal::bad_request));
        } else if (hub_.answered >= max_answered) {
            answer(refuse(Refusal::too_many_clients));
        } else {
            set_answered(true);
            answer(respond(parser_->get(), {hub_.ring, hub_.table, hub_.config, hub_.this_machine_only,
                                            std::chrono::system_clock::now()}));
        }
    }

    void answer(Response response) {
        response_ = std::move(response);
        if (response_.feed && response_.feed->kind() == Feed::Kind::events) {
            hub_.listeners.push_back(shared_from_this());
        }
        stream_.expires_after(write_limit);
        http::async_write(stream_, response_.message,
                          [self = shared_from_this()](error_code error, std::size_t) {
                              Session& session = *self;
                              if (error) {
                                  session.close();
                              } else if (session.response_.feed) {
                                  session.streaming_ = true;
                                  session.watch_for_close();
                                  session.pump(false);
                              } else if (session.response_.keep_alive()) {
                                  session.response_ = {};
                                  session.set_answered(false);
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

    void stop_waiting() {
        if (waiting_) {
            hub_.waiting.erase(*waiting_);
            waiting_.reset();
        }
    }

    void set_answered(bool answered) {
        if (answered != answered_) {
            answered_ = answered;
            answered ? ++hub_.answered : --hub_.answered;
        }
    }

    beast::tcp_stream stream_;
    Hub& hub_;
    beast::flat_buffer buffer_{header_limit};
    std::optional<http::request_parser<http::empty_body>> parser_;
    std::optional<std::list<Session*>::iterator> waiting_; // its place among the waiting
    bool answered_ = false;                                // counted among the requests answered

    Response response_;
    bool streaming_ = false; // the answer's header is out, its feed follows
    bool writing_ = false;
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

void Hub::make_room() {
    if (waiting.size() >= max_waiting) {
        waiting.front()->close();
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
    // Rounds from the logging thread, with their alarms' changes, not yet in the ring.
    std::vector<std::pair<Round, std::vector<AlarmNotice>>> pending;
    std::thread thread;

    ~Impl() {
        // The sessions' sockets go before the io_context they belong to.
        hub.listeners.clear();
    }

    void accept() {
        accept_each(acceptor, retry_timer, [this](tcp::socket socket) {
            hub.make_room();
            std::make_shared<Session>(std::move(socket), hub)->start();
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
        std::vector<std::pair<Round, std::vector<AlarmNotice>>> rounds;
        {
            std::lock_guard guard(lock);
            rounds.swap(pending);
        }
        for (const auto& [round, notices] : rounds) {
            hub.ring.push(round, notices);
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
    impl_->hub.this_machine_only = address.empty();
    const Listening listening = listen_on(impl_->acceptor, address, port, "--serve");
    if (!listening.error.empty()) {
        impl_.reset();
        Started refused;
        refused.error = listening.error;
        refused.bad_address = listening.bad_address;
        return refused;
    }
    const Started started = listening.started("http://", "/");
    impl_->accept();
    impl_->comment_later();
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
    return started;
}

std::string serving_text(const Server::Started& started, std::string_view doing, std::string_view service) {
    std::string text = "appa-log: " + std::string(doing) + " " + started.url;
    if (!started.to_network) {
        return text + "\n";
    }
    if (started.every_address) {
        text += " on this computer, and to others on ";
        if (started.network_urls.empty()) {
            text += "its networks at its addresses there (it has none now)";
        }
        for (const std::string& url : started.network_urls) {
            text += (&url == &started.network_urls.front() ? "" : ", ") + url;
        }
    }
    return text + "\nappa-log: warning: anyone on " +
           (started.every_address ? "these networks" : "that network") +
           " can read the meter: " + std::string(service) + " has no login\n";
}

void Server::add(const Round& round, const std::vector<AlarmNotice>& notices) {
    if (!impl_) {
        return;
    }
    bool first = false;
    {
        std::lock_guard guard(impl_->lock);
        impl_->pending.emplace_back(round, notices);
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
