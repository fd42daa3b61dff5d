// The SCPI server's networking: a listener that only accepts, a session that only moves a client's
// bytes through its interpreter (appa/scpi.h), and the snapshots of the rounds on the server's thread.
#include "scpi_server.h"

#include "appa/link.h"
#include "listen.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace appa_log {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using appa::scpi::Interpreter;
using appa::scpi::Snapshot;
using boost::system::error_code;

// For a client to take one answer: one that reads none is dropped, rather than held.
constexpr auto write_limit = std::chrono::seconds(30);
constexpr std::size_t read_size = 4096;

class ScpiSession;

struct ScpiHub {
    std::shared_ptr<const Snapshot> now;
    std::chrono::milliseconds read_wait{0};
    std::set<ScpiSession*> sessions;

    void notify();
};

class ScpiSession : public std::enable_shared_from_this<ScpiSession> {
  public:
    ScpiSession(tcp::socket socket, ScpiHub& hub)
        : socket_(std::move(socket)), hub_(hub), idle_(socket_.get_executor()),
          wait_timer_(socket_.get_executor()), scpi_(scpi_identity()) {}
    ~ScpiSession() { hub_.sessions.erase(this); }

    void start() {
        hub_.sessions.insert(this);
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

    void close() {
        hub_.sessions.erase(this);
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

} // namespace

struct ScpiServer::Impl {
    ScpiHub hub; // first, so that it outlives the sessions the io_context still holds when it goes
    net::io_context io{1};
    tcp::acceptor acceptor{io};
    net::steady_timer retry_timer{io};
    std::mutex lock;
    std::shared_ptr<const Snapshot> pending; // from the logging thread, not yet the hub's
    std::thread thread;

    void accept() {
        accept_each(acceptor, retry_timer, [this](tcp::socket socket) {
            if (hub.sessions.size() >= max_scpi_clients) {
                error_code ignored;
                socket.shutdown(tcp::socket::shutdown_both, ignored);
                socket.close(ignored);
            } else {
                std::make_shared<ScpiSession>(std::move(socket), hub)->start();
            }
        });
    }

    void take() {
        {
            std::lock_guard guard(lock);
            if (pending) {
                hub.now = std::move(pending);
            }
        }
        hub.notify();
    }
};

ScpiServer::ScpiServer(const Table& table) : channels_(table) {
}

ScpiServer::~ScpiServer() {
    stop();
}

Server::Started ScpiServer::start(const Options& options) {
    impl_ = std::make_unique<Impl>();
    impl_->hub.now = std::make_shared<const Snapshot>(channels_.snapshot());
    // The next round's request goes out within an interval, and its answer comes within the wait.
    impl_->hub.read_wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(options.interval) + appa::longest_answer_wait;
    const Listening listening =
        listen_on(impl_->acceptor, options.scpi_address, *options.scpi_port, "--scpi");
    if (!listening.error.empty()) {
        impl_.reset();
        Server::Started refused;
        refused.error = listening.error;
        refused.bad_address = listening.bad_address;
        return refused;
    }
    impl_->accept();
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
    return listening.started("", "");
}

void ScpiServer::add(const Round& round) {
    if (!impl_) {
        return;
    }
    channels_.add(round);
    auto snapshot = std::make_shared<const Snapshot>(channels_.snapshot());
    bool first = false;
    {
        std::lock_guard guard(impl_->lock);
        first = impl_->pending == nullptr;
        impl_->pending = std::move(snapshot);
    }
    if (first) {
        net::post(impl_->io, [impl = impl_.get()] { impl->take(); });
    }
}

void ScpiServer::stop() {
    if (!impl_) {
        return;
    }
    impl_->io.stop();
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
    impl_.reset();
}

} // namespace appa_log
