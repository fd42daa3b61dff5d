// The SCPI server over the server core: a session only moves a client's bytes through its interpreter
// (appa/scpi.h), and each round's snapshot reaches the sessions on the server's thread.
#include "scpi_server.h"

#include "appa/link.h"
#include "core.h"

#include <boost/asio/write.hpp>

#include <optional>
#include <set>
#include <vector>

namespace appa_log {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using appa::scpi::Interpreter;
using appa::scpi::Snapshot;
using boost::system::error_code;

constexpr std::size_t read_size = 4096;

class ScpiSession;

struct ScpiHub {
    Core* core = nullptr;
    std::shared_ptr<const Snapshot> now;
    std::chrono::milliseconds read_wait{0};
    std::set<ScpiSession*> sessions;

    void notify();
};

class ScpiSession : public Member, public std::enable_shared_from_this<ScpiSession> {
  public:
    ScpiSession(tcp::socket socket, ScpiHub& hub)
        : socket_(std::move(socket)), hub_(hub), idle_(socket_.get_executor()),
          wait_timer_(socket_.get_executor()), scpi_(scpi_identity()) {}
    ~ScpiSession() {
        hub_.sessions.erase(this);
        hub_.core->leave(*this);
    }

    void start() {
        hub_.sessions.insert(this);
        hub_.core->join(*this);
        error_code ignored;
        // Answers are single short lines a script waits for: no waiting to fill a segment.
        socket_.set_option(tcp::no_delay(true), ignored);
        read();
    }

    // A new round: a query waiting for it may be answered now.
    void on_snapshot() {
        if (scpi_.waiting() && !writing_) {
            after_wait(scpi_.resume(*hub_.now, false));
        }
    }

    // Silent since its last query was answered, and not in the middle of one.
    std::optional<Standing> standing() const override {
        if (writing_ || scpi_.waiting()) {
            return std::nullopt;
        }
        return Standing{0, last_heard_};
    }

    void give_way() override { close(); }

    void close() {
        hub_.sessions.erase(this);
        hub_.core->leave(*this);
        idle_.cancel();
        wait_timer_.cancel();
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

  private:
    void read() {
        expire_after(scpi_idle_limit);
        socket_.async_read_some(net::buffer(buffer_),
                                [self = shared_from_this()](error_code error, std::size_t got) {
                                    if (error) {
                                        self->close();
                                        return;
                                    }
                                    self->last_heard_ = std::chrono::steady_clock::now();
                                    self->reader_.feed(std::string_view(self->buffer_, got));
                                    self->work();
                                });
    }

    // The messages held, one after the other; more are read once none is left.
    void work() {
        while (const std::optional<appa::scpi::LineReader::Message> message = reader_.next()) {
            if (message->overrun) {
                scpi_.overrun();
                continue;
            }
            if (handle(scpi_.run(message->text, *hub_.now))) {
                return;
            }
        }
        read();
    }

    // Whether the reply holds the session up: an answer to write, or a wait.
    bool handle(const Interpreter::Reply& reply) {
        if (reply.waiting) {
            if (timed_wait_ != scpi_.waits_begun()) {
                timed_wait_ = scpi_.waits_begun();
                // The wait has its own limit; the client is no idle one meanwhile.
                idle_.cancel();
                wait_timer_.expires_after(hub_.read_wait);
                wait_timer_.async_wait([self = shared_from_this(), wait = timed_wait_](error_code error) {
                    if (!error && self->scpi_.waiting() && self->timed_wait_ == wait) {
                        self->after_wait(self->scpi_.resume(*self->hub_.now, true));
                    }
                });
            }
            return true;
        }
        wait_timer_.cancel();
        if (reply.answer.empty()) {
            return false;
        }
        write(reply.answer);
        return true;
    }

    void after_wait(const Interpreter::Reply& reply) {
        if (!handle(reply)) {
            work();
        }
    }

    void write(const std::string& answer) {
        out_ = answer;
        writing_ = true;
        expire_after(write_limit);
        net::async_write(socket_, net::buffer(out_),
                         [self = shared_from_this()](error_code error, std::size_t) {
                             self->writing_ = false;
                             if (error) {
                                 self->close();
                                 return;
                             }
                             self->last_heard_ = std::chrono::steady_clock::now();
                             self->work();
                         });
    }

    void expire_after(std::chrono::steady_clock::duration limit) {
        idle_.expires_after(limit);
        idle_.async_wait([self = shared_from_this()](error_code error) {
            if (!error) {
                self->close();
            }
        });
    }

    tcp::socket socket_;
    ScpiHub& hub_;
    net::steady_timer idle_;       // for the next message, or for an answer to be taken
    net::steady_timer wait_timer_; // for a query waiting for the next round
    Interpreter scpi_;
    appa::scpi::LineReader reader_;
    char buffer_[read_size];
    std::string out_;
    bool writing_ = false;
    std::uint64_t timed_wait_ = 0;
    SteadyTime last_heard_ = std::chrono::steady_clock::now(); // or last answered
};

void ScpiHub::notify() {
    // A session may close on the way and leave the set.
    std::vector<std::shared_ptr<ScpiSession>> held;
    for (ScpiSession* session : sessions) {
        held.push_back(session->shared_from_this());
    }
    for (const std::shared_ptr<ScpiSession>& session : held) {
        session->on_snapshot();
    }
}


// What a client that cannot get in reads before the close, rather than a connection error with no reason.
std::string no_room_line() {
    return "appa-log: all " + std::to_string(max_scpi_clients) +
           " SCPI connections are in use by clients heard from in the last " +
           std::to_string(scpi_give_way_after.count()) + " s; try again later\n";
}

} // namespace

struct ScpiServer::Impl {
    Impl() { hub.core = &core; }
    ScpiHub hub; // first, so that it outlives the sessions the io_context still holds when it goes
    Core core;
    Inbox<std::shared_ptr<const Snapshot>> inbox; // from the logging thread, not yet the hub's

    void take() {
        std::vector<std::shared_ptr<const Snapshot>> snapshots = inbox.take();
        if (!snapshots.empty()) {
            hub.now = std::move(snapshots.back());
        }
        hub.notify();
    }
};

ScpiServer::ScpiServer(const Table& table) : channels_(table) {
}

ScpiServer::~ScpiServer() {
    stop();
}

Started ScpiServer::start(const Options& options) {
    impl_ = std::make_unique<Impl>();
    impl_->hub.now = std::make_shared<const Snapshot>(channels_.snapshot());
    // The next round's request goes out within an interval, and its answer comes within the wait.
    impl_->hub.read_wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(options.interval) + appa::longest_answer_wait;
    const Listening listening = impl_->core.listen(options.scpi_address, *options.scpi_port, "--scpi");
    if (!listening.error.empty()) {
        impl_.reset();
        Started refused;
        refused.error = listening.error;
        refused.bad_address = listening.bad_address;
        return refused;
    }
    Core::Admission admission;
    admission.limit = max_scpi_clients;
    admission.grace = scpi_give_way_after;
    admission.refuse = [](Core::Socket& socket) {
        // A connection of its own: it is closed right after, so a line that does not fit is not waited for.
        error_code error;
        socket.non_blocking(true, error);
        if (!error) {
            net::write(socket, net::buffer(no_room_line()), error);
        }
    };
    impl_->core.run(admission, [hub = &impl_->hub](tcp::socket socket) {
        std::make_shared<ScpiSession>(std::move(socket), *hub)->start();
    });
    return listening.started("", "");
}

void ScpiServer::add(const Round& round) {
    if (!impl_) {
        return;
    }
    channels_.add(round);
    if (impl_->inbox.put(std::make_shared<const Snapshot>(channels_.snapshot()))) {
        impl_->core.post([impl = impl_.get()] { impl->take(); });
    }
}

void ScpiServer::stop() {
    if (!impl_) {
        return;
    }
    impl_->core.stop();
    impl_.reset();
}

} // namespace appa_log
