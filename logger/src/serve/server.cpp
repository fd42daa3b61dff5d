// HTTP over the server core: a session reads a request's header, hands it to respond() (routes.cpp),
// and moves the answer's bytes; which answer a request gets is the routes' alone.
#include "server.h"

#include "core.h"
#include "serve_limits.h"
#include "routes.h"

#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <cctype>
#include <deque>
#include <optional>

namespace appa_log {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr std::size_t read_size = 4096;
constexpr auto comment_interval = std::chrono::seconds(15);
// What a client of a stream is sent at once: a slow reader holds this much of the server's memory at
// most.
constexpr std::size_t piece_size = 64 * 1024;
// A request whose header is still coming this long after its first byte trickles: a browser's comes
// in one piece, a slow link's within a few round trips. Its next pieces are read once the clients
// with whole requests have been served.
constexpr auto trickle_after = std::chrono::milliseconds(50);
constexpr auto trickle_pace = std::chrono::milliseconds(500);

// A header line that starts with a space or a tab continues the one before it: HTTP/1.1 no longer
// allows it, and a proxy in front may read the two lines otherwise than this server.
bool has_folded_line(std::string_view header) {
    for (std::size_t at = header.find("\r\n"); at != std::string_view::npos; at = header.find("\r\n", at + 2)) {
        if (at + 2 < header.size() && (header[at + 2] == ' ' || header[at + 2] == '\t')) {
            return true;
        }
    }
    return false;
}

class Session;

struct Hub {
    Hub(Table columns, RunConfig setup) : table(std::move(columns)), config(std::move(setup)) {}
    Table table;
    RunConfig config; // what the page learns of the run
    HostNames hosts;
    Ring ring;
    std::optional<Recordings> recordings; // with --record-when
    Minutes minutes;
    Texts texts; // of the calculated values of the rounds from before this run
    Core* core = nullptr;
    // The clients of /api/events, the oldest first, held here while they wait for the next row.
    std::deque<std::shared_ptr<Session>> streams;
    EventTexts event_texts;

    void notify(bool comment, std::size_t rows);
    // Before a new stream: the oldest goes, told when to come back, when there are too many.
    void make_room_for_stream();
};

class Session : public Member, public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, Hub& hub)
        : socket_(std::move(socket)), hub_(hub), deadline_(socket_.get_executor()), pace_(socket_.get_executor()) {}
    ~Session() { hub_.core->leave(*this); }

    void start() {
        hub_.core->join(*this);
        error_code error;
        socket_.non_blocking(true, error);
        if (error) {
            return close();
        }
        read();
    }

    std::optional<Standing> standing() const override {
        if (!reading_) {
            return std::nullopt;
        }
        return Standing{received_, since_};
    }

    void give_way() override {
        if (answered_what_is_held()) {
            return;
        }
        // A client that has asked for something is told to come back; a kept connection that is idle
        // is closed as HTTP lets a server do, and its client opens a new one when it needs it.
        if (received_ > 0 || !answered_before_) {
            tell(refuse(Refusal::too_many_clients));
        }
        close();
    }

    // Whether a stream has sent every row held.
    bool sent_all() const { return !writing_ && response_.feed && response_.feed->caught_up(hub_.ring); }

    // Sends what the stream has not sent yet; with `comment`, a comment line when there is nothing else.
    // `rows` came since it was last asked: a client that has not taken its last piece while more rows
    // than the bound came is dropped, as it would only fall further behind.
    void pump(bool comment, std::size_t rows = 0) {
        if (!streaming_) {
            return;
        }
        if (retiring_) {
            if (!writing_ && !said_last_) {
                said_last_ = true;
                write_piece(Feed::last_event(stream_back_in));
            }
            return;
        }
        if (writing_) {
            behind_ += rows;
            if (behind_ > max_stream_lag) {
                close();
            }
            return;
        }
        write_piece(response_.feed->next(hub_.ring, hub_.table, piece_size, comment, &hub_.event_texts));
    }

    // Closed to make room for a newer stream: its last event says when to come back.
    void retire() {
        retiring_ = true;
        pump(false);
    }

    void close() {
        if (closed_) {
            return;
        }
        closed_ = true;
        reading_ = false;
        streaming_ = false;
        hub_.core->leave(*this);
        if (response_.feed && response_.feed->kind() == Feed::Kind::events) {
            std::erase(hub_.streams, shared_from_this());
        }
        deadline_.cancel();
        pace_.cancel();
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        socket_.close(ignored);
    }

  private:
    void read() {
        parser_.emplace();
        parser_->header_limit(header_limit);
        reading_ = true;
        received_ = buffer_.size(); // a pipelined request's bytes that came with the one before
        since_ = Clock::now();
        first_byte_ = since_;
        expire(request_limit, [](Session& session) {
            // A crowd that came together runs out of time together: its ends can wait.
            session.hub_.core->later(Core::Lane::last, [self = session.shared_from_this(), since = session.since_] {
                // Unless the request came meanwhile.
                if (self->closed_ || self->since_ != since || self->answered_what_is_held()) {
                    return;
                }
                // A client that sent nothing of a new request is an idle one, and goes quietly.
                if (self->received_ > 0) {
                    self->tell(refuse(Refusal::request_timeout));
                }
                self->close();
            });
        });
        parse_held();
    }

    // The request, once its header has come whole; until then, more of it. What the socket holds is
    // taken at once, so that a request that came whole is answered in the turn that found it; more is
    // waited for only once the socket has nothing.
    void parse_held() {
        for (bool drained = false;;) {
            const std::string_view held(static_cast<const char*>(buffer_.data().data()), buffer_.size());
            const std::size_t end = held.find("\r\n\r\n");
            if (end != std::string_view::npos) {
                return on_whole_header(held.substr(0, end + 2));
            }
            if (held.size() >= header_limit) {
                return on_header(http::error::header_limit);
            }
            if (drained) {
                return wait_for_more();
            }
            const std::size_t room = std::min(read_size, buffer_.max_size() - buffer_.size());
            error_code error;
            const std::size_t got = socket_.read_some(buffer_.prepare(room), error);
            buffer_.commit(got);
            if (received_ == 0 && got > 0) {
                first_byte_ = Clock::now();
            }
            received_ += got;
            if (error == net::error::would_block || error == net::error::try_again) {
                return wait_for_more();
            }
            if (error) {
                return on_header(error);
            }
            // Less than there was room for is all there is: asking again would only be told so.
            drained = got < room;
        }
    }

    // Before a client waiting for its request is ended: the socket of one read at a pace may hold the
    // rest of its request, which is then answered instead. Whether it was.
    bool answered_what_is_held() {
        if (!reading_) {
            return false;
        }
        ++waits_; // the wait under way, if any, is for what is read here
        parse_held();
        return !reading_ || closed_;
    }

    // More of a request comes when the socket is readable; one that trickles is read at a pace that
    // slows as it goes on, half the time it has taken so far and at most trickle_pace, and what it
    // sends meanwhile waits in the system's buffer rather than cost a read a piece. Either read waits
    // in the core's lanes: a crowd's requests, whole or trickling, come due together, and a newcomer
    // whose request came with its connection is answered between them, not after them all.
    void wait_for_more() {
        const std::uint64_t wait = ++waits_;
        const Clock::duration taken = Clock::now() - first_byte_;
        const bool trickles = received_ > 0 && taken >= trickle_after;
        const auto read_in_turn = [self = shared_from_this(), wait, trickles] {
            self->hub_.core->later(trickles ? Core::Lane::last : Core::Lane::soon, [self, wait] {
                if (self->waits_ == wait && !self->closed_) {
                    self->parse_held();
                }
            });
        };
        if (!trickles) {
            socket_.async_wait(tcp::socket::wait_read, [this, wait, read_in_turn](error_code error) {
                if (waits_ != wait || closed_) {
                    return;
                }
                if (error) {
                    on_header(error);
                } else {
                    read_in_turn();
                }
            });
            return;
        }
        wake_on_bytes(false);
        pace_.expires_after(std::min<Clock::duration>(taken / 2, trickle_pace));
        pace_.async_wait([wait, read_in_turn](error_code error) {
            if (!error) {
                read_in_turn();
            }
        });
    }

    // Whether a byte that comes wakes the loop. A trickler's are read at its pace, not as they come:
    // left on, hundreds of them wake the loop for every byte they send, each wake for nothing, and
    // on a machine of few cores the clients with whole requests wait behind those wakes. Off, the
    // system tells of the socket only once it holds more than a header may be, or is closed. Where
    // the system has no such mark (Windows), the loop is not woken for bytes no read waits for.
    void wake_on_bytes(bool wake) {
        if (paced_ == !wake) {
            return;
        }
        paced_ = !wake;
        error_code ignored; // without it, only the wakes are left as they were
        socket_.set_option(net::socket_base::receive_low_watermark(wake ? 1 : int(header_limit + 1)), ignored);
    }

    void on_whole_header(std::string_view header) {
        if (has_folded_line(header)) {
            reading_ = false;
            return answer(refuse(Refusal::folded_line));
        }
        error_code error;
        buffer_.consume(parser_->put(buffer_.data(), error));
        on_header(error);
    }

    void on_header(error_code error) {
        reading_ = false;
        if (error == http::error::header_limit) {
            answer(refuse(Refusal::header_too_large));
        } else if (error == net::error::eof || error == net::error::connection_reset ||
                   error == net::error::operation_aborted) {
            close();
        } else if (error || !parser_->is_header_done()) {
            answer(refuse(Refusal::bad_request));
        } else {
            answer(respond(parser_->get(),
                           {hub_.ring, hub_.table, hub_.config, hub_.hosts, std::chrono::system_clock::now(),
                            hub_.recordings ? &*hub_.recordings : nullptr, &hub_.minutes}));
        }
    }

    void answer(Response response) {
        wake_on_bytes(true); // a stream's close, or a kept connection's next request
        response_ = std::move(response);
        const bool stream = response_.feed && response_.feed->kind() == Feed::Kind::events;
        if (stream) {
            hub_.make_room_for_stream();
            hub_.streams.push_back(shared_from_this());
        }
        expire(write_limit, [](Session& session) { session.close(); });
        http::async_write(socket_, response_.message, [self = shared_from_this()](error_code error, std::size_t) {
            Session& session = *self;
            if (session.closed_) {
                return;
            }
            session.answered_before_ = true;
            if (error) {
                session.close();
            } else if (session.response_.feed) {
                session.deadline_.cancel();
                session.streaming_ = true;
                session.watch_for_close();
                session.pump(false);
            } else if (session.response_.keep_alive()) {
                session.response_ = {};
                session.read();
            } else {
                session.close();
            }
        });
    }

    void write_piece(std::string piece) {
        if (piece.empty()) {
            return;
        }
        out_ = std::move(piece);
        writing_ = true;
        behind_ = 0;
        expire(write_limit, [](Session& session) { session.close(); });
        net::async_write(socket_, net::buffer(out_), [self = shared_from_this()](error_code error, std::size_t) {
            Session& session = *self;
            session.writing_ = false;
            session.deadline_.cancel();
            if (session.closed_) {
                return;
            }
            if (error || session.response_.feed->ended() || session.said_last_) {
                session.close();
            } else {
                session.pump(false);
            }
        });
    }

    // An answer that ends the connection, written at once if the socket takes it (it does not block
    // since start()); a client that reads nothing does not get it, and is not waited for.
    void tell(const Response& response) {
        error_code ignored;
        http::write(socket_, response.message, ignored);
    }

    // A client of a stream sends nothing more; what it does send is read and dropped, and its going
    // away ends the session at once, rather than at the next write.
    void watch_for_close() {
        socket_.async_read_some(net::buffer(ignored_), [self = shared_from_this()](error_code error, std::size_t) {
            if (self->closed_) {
                return;
            }
            if (error) {
                self->close();
            } else if (self->streaming_) {
                self->watch_for_close();
            }
        });
    }

    void expire(Clock::duration limit, void (*then)(Session&)) {
        deadline_.expires_after(limit);
        deadline_.async_wait([self = shared_from_this(), then](error_code error) {
            if (!error && !self->closed_) {
                then(*self);
            }
        });
    }

    tcp::socket socket_;
    Hub& hub_;
    net::steady_timer deadline_; // for the request's header, or for a piece of the answer to be taken
    net::steady_timer pace_;     // for the next read of a request that trickles
    std::uint64_t waits_ = 0;    // for more of a request: only the newest one's end reads
    bool paced_ = false;         // its bytes do not wake the loop
    beast::flat_buffer buffer_{header_limit + read_size};
    std::optional<http::request_parser<http::empty_body>> parser_;
    bool reading_ = false;        // waiting for a request's header
    std::size_t received_ = 0;    // of it
    SteadyTime since_;            // since when
    SteadyTime first_byte_;       // of it came
    bool answered_before_ = false;
    bool closed_ = false;

    Response response_;
    bool streaming_ = false; // the answer's header is out, its feed follows
    bool writing_ = false;
    std::size_t behind_ = 0; // rows that came while a piece was not taken
    bool retiring_ = false; // closed to make room for a newer stream
    bool said_last_ = false; // its last event is on its way
    std::string out_;
    char ignored_[512];
};

void Hub::notify(bool comment, std::size_t rows) {
    // Each stream's piece goes out in the core's slices: a round's pieces for dozens of streams, each a
    // write, would hold the loop for a millisecond at once. In the lane of what is due, not of what
    // can wait: a row is to reach a page within a millisecond or two. One that goes meanwhile is
    // passed by.
    for (const std::shared_ptr<Session>& session : streams) {
        core->later(Core::Lane::soon, [session, comment, rows] { session->pump(comment, rows); });
    }
}

void Hub::make_room_for_stream() {
    while (streams.size() >= max_streams) {
        const std::shared_ptr<Session> oldest = streams.front();
        streams.pop_front();
        oldest->retire();
    }
}

// Beside the loopback's, the names and addresses that a Host may give for this machine: where it is
// served to a network, its own name and its addresses there; then the names the user allows.
HostNames hosts_for(const Listening& listening, const std::vector<std::string>& allowed) {
    HostNames hosts;
    const auto lower = [](std::string name) {
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return name;
    };
    if (!listening.loopback) {
        if (!listening.every_address) {
            hosts.push_back(listening.host);
        }
        for (const bool v6 : {false, true}) {
            for (const std::string& address : network_addresses(v6)) {
                hosts.push_back(v6 ? "[" + address + "]" : address);
            }
        }
        error_code error;
        const std::string name = lower(net::ip::host_name(error));
        if (!error && !name.empty()) {
            hosts.push_back(name);
            hosts.push_back(name + ".local"); // as mDNS names it on the bench network
        }
    }
    for (const std::string& name : allowed) {
        hosts.push_back(lower(name));
    }
    return hosts;
}

} // namespace

struct Server::Impl {
    Impl(Table table, RunConfig config) : hub(std::move(table), std::move(config)) { hub.core = &core; }
    Hub hub; // first, so that it outlives the sessions the io_context still holds when it goes
    Core core;
    net::steady_timer comment_timer{core.io()};
    // Rounds from the logging thread, with their alarms' and recordings' changes, not yet in the ring.
    struct Arrival {
        Round round;
        std::vector<AlarmNotice> notices;
        std::vector<Recording> recordings;
    };
    Inbox<Arrival> inbox;

    ~Impl() {
        core.stop();
        // The sessions' sockets go before the io_context they belong to.
        hub.streams.clear();
    }

    void comment_later() {
        comment_timer.expires_after(comment_interval);
        comment_timer.async_wait([this](error_code error) {
            if (!error) {
                hub.notify(true, 0);
                comment_later();
            }
        });
    }

    void take() {
        const auto rounds = inbox.take();
        for (const Arrival& arrival : rounds) {
            hub.ring.push(arrival.round, arrival.notices);
            hub.minutes.add(arrival.round);
            for (const Recording& recording : arrival.recordings) {
                if (hub.recordings) {
                    hub.recordings->update(recording);
                }
            }
        }
        hub.notify(false, rounds.size());
    }
};

Server::Server() = default;

Server::~Server() {
    stop();
}

Server::Started Server::start(const Table& table, RunConfig config, const std::string& address,
                              std::uint16_t port, const std::vector<std::string>& allow_hosts) {
    impl_ = std::make_unique<Impl>(table, std::move(config));
    if (!impl_->hub.config.record_when.empty()) {
        impl_->hub.recordings.emplace();
    }
    const Listening listening = impl_->core.listen(address, port, "--serve");
    if (!listening.error.empty()) {
        impl_.reset();
        return refused(listening);
    }
    impl_->hub.hosts = hosts_for(listening, allow_hosts);
    impl_->comment_later();
    Core::Admission admission;
    admission.limit = max_connections;
    admission.grace = request_grace;
    impl_->core.run(admission, [hub = &impl_->hub](tcp::socket socket) {
        std::make_shared<Session>(std::move(socket), *hub)->start();
    });
    return listening.started("http://", "/");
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

void Server::add(const Round& round, const std::vector<AlarmNotice>& notices,
                 const std::vector<Recording>& recordings) {
    if (impl_ && impl_->inbox.put({round, notices, recordings})) {
        impl_->core.post([impl = impl_.get()] { impl->take(); });
    }
}

void Server::fill(Fill fill) {
    if (impl_) {
        impl_->core.post([hub = &impl_->hub, fill = std::move(fill)] { fill(hub->ring, hub->minutes, hub->texts); });
    }
}

void Server::stop() {
    if (!impl_) {
        return;
    }
    // The last rows still reach the clients of the events, unless one is too slow to take them.
    impl_->core.stop(
        [impl = impl_.get()] {
            impl->take();
            return std::all_of(impl->hub.streams.begin(), impl->hub.streams.end(),
                               [](const std::shared_ptr<Session>& session) { return session->sent_all(); });
        },
        std::chrono::seconds(1));
    impl_.reset();
}

} // namespace appa_log
