// What the live view's HTTP server and the SCPI server share past their protocols: the thread, the
// acceptor, who is let in when the server is full and who gives way, the hand-over of each round from
// the logging thread, and the stop. Included only by the servers' own sources, which compile Asio anyway.
#pragma once

#include "listen.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace appa_log {

using SteadyTime = std::chrono::steady_clock::time_point;

// A connection that a server holds, as the core sees it when it needs room for a newcomer.
class Member {
  public:
    // What a member holds a place for: the bytes it has sent of a request not yet whole, and since
    // when it has waited for it (or been silent).
    struct Standing {
        std::size_t sent = 0;
        SteadyTime since;
    };
    // Empty for one that does not give way: its request is whole and is being answered, or it is a
    // stream, which has a budget of its own.
    virtual std::optional<Standing> standing() const = 0;
    // Told to make room: it ends its connection, saying why where the protocol lets it, and leaves.
    virtual void give_way() = 0;

  protected:
    ~Member() = default;

  private:
    friend class Core;
    // Where the core holds it, so that one of hundreds leaves without a search.
    static constexpr std::size_t nowhere = static_cast<std::size_t>(-1);
    std::size_t place_ = nowhere;
};

class Core {
  public:
    using Socket = boost::asio::ip::tcp::socket;

    struct Admission {
        std::size_t limit = 0; // connections held at once
        // How long a member that has sent nothing yet has waited at least before it may give way, so
        // that a newcomer whose request is on its way is not taken for one that sends nothing.
        std::chrono::steady_clock::duration grace{};
        // For a newcomer when the server is full and no one gives way: told why and closed at once.
        // Without it, the newcomer waits in the system's queue of connections until a place is free.
        std::function<void(Socket&)> refuse;
    };

    Core() = default;
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    boost::asio::io_context& io() { return io_; }

    // Takes the address and port; `option` names the option in the messages.
    Listening listen(const std::string& address, std::uint16_t port, const std::string& option);
    // Starts the thread, which admits each connection as `admission` says and hands it to `admit`,
    // which makes its member and has it join.
    void run(Admission admission, std::function<void(Socket)> admit);

    // On the server's thread: a member comes and goes (going twice is going once).
    void join(Member& member);
    void leave(Member& member);
    std::size_t members() const { return members_.size(); }

    // From any thread: `work` runs on the server's thread.
    void post(std::function<void()> work);
    // What a crowd brings all at once, run a slice at a time between the turns of the newcomers, so that
    // one whose request came with its connection is never served after all of it: `soon` the reads of
    // requests on their way and the streams' next pieces, `last` behind them what can wait longest,
    // the next piece of a request that trickles and the end of clients that ran out of time. When only
    // the last is left, its slices are a pause apart, so that the loop does not hold a core.
    enum class Lane { soon, last };
    // On the server's thread.
    void later(Lane lane, std::function<void()> work);
    // Waits until `drained`, asked on the server's thread, says that what is owed to the clients is
    // out, or until `limit` has passed; then ends the thread. Without `drained`, at once.
    void stop(std::function<bool()> drained = {},
              std::chrono::steady_clock::duration limit = std::chrono::seconds(0));

  private:
    bool has_room(Member*& gives_way) const;
    void accept();
    void take_queued();
    void retry_later();
    void place(Socket socket, Member* gives_way);
    Member* who_gives_way() const;
    void check_drained(const std::function<bool()>& drained);
    void run_later();
    void run_later_next(bool pause);

    std::vector<Member*> members_; // before the io_context: its sessions leave as it goes
    boost::asio::io_context io_{1};
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    boost::asio::steady_timer retry_timer_{io_}; // after a failed accept
    boost::asio::steady_timer room_timer_{io_};  // while full, for a member that may give way
    boost::asio::steady_timer drain_timer_{io_};
    boost::asio::steady_timer later_timer_{io_}; // a pause between slices of the last lane
    // After the io_context: what they hold has sockets.
    std::deque<std::function<void()>> soon_;
    std::deque<std::function<void()>> last_;
    bool running_later_ = false;
    bool pausing_ = false;
    std::uint64_t later_turn_ = 0;
    Admission admission_;
    std::function<void(Socket)> admit_;
    bool batches_ = false; // the acceptor does not block, so the queue can be emptied in one go
    bool waiting_for_room_ = false;
    bool running_ = false;
    std::thread thread_;

    std::mutex stop_lock_;
    std::condition_variable stop_changed_;
    bool drained_ = false;
};

// The rounds from the logging thread to the server's: the logging never waits on the server.
template <class T>
class Inbox {
  public:
    // From the logging thread: whether the server's thread is to be woken to take it.
    bool put(T item) {
        std::lock_guard guard(lock_);
        items_.push_back(std::move(item));
        return items_.size() == 1;
    }
    std::vector<T> take() {
        std::vector<T> items;
        std::lock_guard guard(lock_);
        items.swap(items_);
        return items;
    }

  private:
    std::mutex lock_;
    std::vector<T> items_;
};

// Ends a connection at once; a failure here leaves nothing to do.
void end_connection(Core::Socket& socket);

} // namespace appa_log
