#include "core.h"

#include <boost/asio/post.hpp>

namespace appa_log {

namespace net = boost::asio;
using boost::system::error_code;

// A failed accept (out of descriptors, say) is tried again after this; the clients that are there keep
// being served meanwhile.
constexpr auto accept_retry = std::chrono::milliseconds(100);
// While the server is full and no one may give way yet, how often it looks again.
constexpr auto room_retry = std::chrono::milliseconds(50);
constexpr auto drain_check = std::chrono::milliseconds(10);
// Of the work that can wait, how long runs between two turns of the clients with whole requests: a
// newcomer waits for this much at most, and a piece of work that costs more (a write that the system
// takes slowly) shortens the slice rather than lengthen it.
constexpr auto later_slice = std::chrono::microseconds(100);
// Between two slices of what can wait longest, when nothing else is due: the loop gives the machine
// back rather than run a crowd's ends and paced reads in one stretch, which on a machine of two cores
// keeps the clients, and the processes they wait on, from a core for milliseconds.
constexpr auto last_pause = std::chrono::milliseconds(1);
// Connections taken in one go from the system's queue before the clients already in are served again.
constexpr std::size_t accept_batch = 64;

void end_connection(Core::Socket& socket) {
    error_code ignored;
    socket.shutdown(Core::Socket::shutdown_both, ignored);
    socket.close(ignored);
}

Core::~Core() {
    stop();
}

Listening Core::listen(const std::string& address, std::uint16_t port, const std::string& option) {
    return listen_on(acceptor_, address, port, option);
}

void Core::run(Admission admission, std::function<void(Socket)> admit) {
    admission_ = std::move(admission);
    admit_ = std::move(admit);
    running_ = true;
    // The queue is emptied without waiting: the one that would block ends the batch.
    error_code error;
    acceptor_.non_blocking(true, error);
    batches_ = !error; // else one a turn, as a blocking accept would stop the server
    accept();
    thread_ = std::thread([this] { io_.run(); });
}

void Core::join(Member& member) {
    member.place_ = members_.size();
    members_.push_back(&member);
}

void Core::leave(Member& member) {
    if (member.place_ == Member::nowhere) {
        return;
    }
    // The last one takes its place: the order of the members means nothing.
    Member* last = members_.back();
    members_[member.place_] = last;
    last->place_ = member.place_;
    members_.pop_back();
    member.place_ = Member::nowhere;
    if (waiting_for_room_ && running_) {
        waiting_for_room_ = false;
        room_timer_.cancel();
        accept();
    }
}

// The one that has sent the least, and of those the one that has waited the longest; one that has sent
// nothing yet only once it has waited past the grace.
Member* Core::who_gives_way() const {
    const SteadyTime now = std::chrono::steady_clock::now();
    Member* chosen = nullptr;
    Member::Standing chosen_standing;
    for (Member* member : members_) {
        const std::optional<Member::Standing> standing = member->standing();
        if (!standing || (standing->sent == 0 && now - standing->since < admission_.grace)) {
            continue;
        }
        if (!chosen || standing->sent < chosen_standing.sent ||
            (standing->sent == chosen_standing.sent && standing->since < chosen_standing.since)) {
            chosen = member;
            chosen_standing = *standing;
        }
    }
    return chosen;
}

// Whether a newcomer may be taken now: there is room, someone gives way (`gives_way`, so that the
// members are looked through once a newcomer), or it is to be refused.
bool Core::has_room(Member*& gives_way) const {
    gives_way = nullptr;
    if (admission_.refuse || members_.size() < admission_.limit) {
        return true;
    }
    gives_way = who_gives_way();
    return gives_way != nullptr;
}

void Core::accept() {
    // Full, with no one to make room: the newcomers wait in the system's queue rather than be closed.
    Member* gives_way = nullptr;
    if (!has_room(gives_way)) {
        waiting_for_room_ = true;
        room_timer_.expires_after(room_retry);
        room_timer_.async_wait([this](error_code error) {
            if (!error && waiting_for_room_) {
                waiting_for_room_ = false;
                accept();
            }
        });
        return;
    }
    acceptor_.async_accept([this](error_code error, Socket socket) {
        if (!error) {
            place(std::move(socket), nullptr); // the members may have changed while it waited
            if (batches_) {
                take_queued();
            } else {
                accept();
            }
        } else if (error != net::error::operation_aborted) {
            retry_later();
        }
    });
}

// Once one is in, the others that came with it are taken at once rather than one a turn of the loop:
// a turn may hold the requests of hundreds of clients, and a newcomer waiting behind each of them in
// turn waits for them all.
void Core::take_queued() {
    Member* gives_way = nullptr;
    for (std::size_t taken = 0; taken < accept_batch && has_room(gives_way); ++taken) {
        Socket socket(io_);
        error_code error;
        acceptor_.accept(socket, error);
        if (error == net::error::would_block || error == net::error::try_again) {
            break;
        }
        if (error) {
            return retry_later();
        }
        place(std::move(socket), gives_way);
    }
    accept();
}

void Core::retry_later() {
    retry_timer_.expires_after(accept_retry);
    retry_timer_.async_wait([this](error_code waited) {
        if (!waited) {
            accept();
        }
    });
}

void Core::place(Socket socket, Member* gives_way) {
    if (members_.size() >= admission_.limit) {
        if (Member* member = gives_way ? gives_way : who_gives_way()) {
            member->give_way();
        } else if (admission_.refuse) {
            admission_.refuse(socket);
            end_connection(socket);
            return;
        }
        // Otherwise one more than the limit, for as long as it takes one to go: the room was there
        // when the accept began.
    }
    admit_(std::move(socket));
}

void Core::post(std::function<void()> work) {
    net::post(io_, std::move(work));
}

void Core::later(Lane lane, std::function<void()> work) {
    (lane == Lane::soon ? soon_ : last_).push_back(std::move(work));
    // A read that is due does not wait out a pause.
    if (!running_later_ || (lane == Lane::soon && pausing_)) {
        running_later_ = true;
        run_later_next(false);
    }
}

void Core::run_later_next(bool pause) {
    const std::uint64_t turn = ++later_turn_; // a turn asked for before this one no longer runs
    pausing_ = pause;
    const auto run = [this, turn] {
        if (turn == later_turn_) {
            run_later();
        }
    };
    if (!pause) {
        return post(run);
    }
    later_timer_.expires_after(last_pause);
    later_timer_.async_wait([run](error_code error) {
        if (!error) {
            run();
        }
    });
}

// A slice, then the turn goes back to the loop, which takes what has come meanwhile before the next.
void Core::run_later() {
    const SteadyTime end = std::chrono::steady_clock::now() + later_slice;
    while (!soon_.empty() || !last_.empty()) {
        std::deque<std::function<void()>>& lane = soon_.empty() ? last_ : soon_;
        const std::function<void()> work = std::move(lane.front());
        lane.pop_front();
        work();
        if (std::chrono::steady_clock::now() >= end) {
            break;
        }
    }
    running_later_ = !soon_.empty() || !last_.empty();
    if (running_later_) {
        run_later_next(soon_.empty());
    }
}

void Core::check_drained(const std::function<bool()>& drained) {
    if (drained()) {
        std::lock_guard guard(stop_lock_);
        drained_ = true;
        stop_changed_.notify_all();
        return;
    }
    drain_timer_.expires_after(drain_check);
    drain_timer_.async_wait([this, drained](error_code error) {
        if (!error) {
            check_drained(drained);
        }
    });
}

void Core::stop(std::function<bool()> drained, std::chrono::steady_clock::duration limit) {
    if (!thread_.joinable()) {
        return;
    }
    if (drained) {
        const SteadyTime deadline = std::chrono::steady_clock::now() + limit;
        post([this, drained] { check_drained(drained); });
        std::unique_lock lock(stop_lock_);
        stop_changed_.wait_until(lock, deadline, [this] { return drained_; });
    }
    io_.stop();
    thread_.join();
    // From here on only the sessions' going is left, as the io_context drops their handlers.
    running_ = false;
    soon_.clear();
    last_.clear();
    error_code ignored;
    acceptor_.close(ignored);
}

} // namespace appa_log
