// appa-sim: an APPA 109N multimeter on a pseudo-terminal.
#include "options.h"
#include "pty.h"
#include "responder.h"

#include "appa/hex.h"
#include "appa/protocol.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <deque>
#include <iostream>
#include <optional>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace appa_sim {
namespace {

using Clock = std::chrono::steady_clock;

// The handler may write only an object of this type. Zero means keep running, and any other value
// is the number of the signal that ends Meter::run.
volatile std::sig_atomic_t stop_signal = 0;

void on_stop_signal(int signal) {
    stop_signal = signal;
}

// The signals stay blocked except inside ppoll, so that one cannot slip in between a check and the wait.
sigset_t catch_stop_signals() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&stop_signals, signal);
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigaction(signal, &action, nullptr);
    }
    // A write to a closed pipe then fails instead of killing the process, which would skip the
    // destructors of the terminal and the link.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t unblocked;
    // A signal that arrives before this call has already set stop_signal, so Meter::run ends at
    // its first check. The old mask is returned for ppoll to put back while it waits.
    sigprocmask(SIG_BLOCK, &stop_signals, &unblocked);
    return unblocked;
}

// A request is answered as soon as it is whole, whatever unfinished frame came before it: a client
// whose terminal echoes sends the answers back, and echoes their control bytes as two, making false starts.
appa::Verdict judge_request(const appa::Frame& frame) {
    // The checksum is not looked at here; receive() tests it before answering.
    return frame.command == appa::read_all_data && frame.length == 0 ? appa::Verdict::at_once
                                                                     : appa::Verdict::in_turn;
}

// One write and the earliest time for it: a whole answer, or a single byte when a byte gap is set.
struct Outgoing {
    Clock::time_point due;
    std::vector<std::uint8_t> bytes;
};

class Meter {
  public:
    Meter(Responder responder, const Options& options, int line)
        : responder_(std::move(responder)), line_(line), byte_gap_(options.byte_gap),
          verbose_(options.verbose) {}

    // Each turn writes what is due, then sleeps until input arrives or the next write is due. With
    // an empty queue the timeout stays null and only input, a hang-up or a signal ends the wait.
    void run(const sigset_t& unblocked) {
        while (stop_signal == 0) {
            send_due();
            pollfd line{line_, POLLIN, 0};
            timespec wait{};
            timespec* timeout = nullptr;
            if (!outgoing_.empty()) {
                // The front entry may have come due since send_due() looked, and ppoll rejects a
                // negative time. The rest is split because tv_nsec must stay below one second: 1.5
                // s becomes 1 s and 500000000 ns.
                const auto left = std::max(outgoing_.front().due - Clock::now(), Clock::duration::zero());
                const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
                wait.tv_sec = seconds.count();
                wait.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count();
                timeout = &wait;
            }
            // A stop signal ends the wait this way. The results in revents are then not valid, so
            // the loop goes straight back to its condition.
            if (ppoll(&line, 1, timeout, &unblocked) < 0) {
                continue;
            }
            // Input is tested before the hang-up, so bytes sent just before a client closed are
            // still read.
            if (line.revents & POLLIN) {
                receive();
            } else if (line.revents & (POLLHUP | POLLERR)) {
                pause();
            }
        }
    }

  private:
    // Linux reports a hang-up as EIO while no descriptor of the terminal end is open; it passes.
    static void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

    double since_start() const { return Seconds(Clock::now() - start_).count(); }

    // Reads until nothing is left, then takes out the whole frames. The line must be non-blocking:
    // otherwise the last read would hold up due answers while the stop signals are blocked.
    void receive() {
        std::uint8_t buffer[512];
        for (;;) {
            const ssize_t size = read(line_, buffer, sizeof buffer);
            if (size > 0) {
                requests_.feed(std::span(buffer, static_cast<std::size_t>(size)));
                continue;
            }
            // ppoll reports a hang-up at once, so without this pause the loop would spin until a
            // client opens the terminal again.
            if (size == 0 || errno == EIO) {
                pause();
            }
            break;
        }
        while (auto frame = requests_.next()) {
            if (frame->checksum_ok && frame->command == appa::read_all_data && frame->length == 0) {
                answer();
            } else if (verbose_) {
                std::fprintf(stderr, "%8.3f s  ignored a frame: command %02X, %u data bytes%s\n",
                             since_start(), frame->command, frame->length,
                             frame->checksum_ok ? "" : ", bad checksum");
            }
        }
    }

    // Only queues the answer; send_due() writes it. The delay counts from the single time taken
    // here, and an empty plan means that the request gets no answer.
    void answer() {
        const auto now = Clock::now();
        auto planned = responder_.answer(now - start_);
        if (!planned) {
            if (verbose_) {
                std::fprintf(stderr, "%8.3f s  request, silent\n", since_start());
            }
            return;
        }
        if (verbose_) {
            std::fprintf(stderr, "%8.3f s  request, answer %u in %lld ms: %s\n", since_start(),
                         planned->number, static_cast<long long>(planned->delay.count()),
                         appa::hex_text(planned->bytes).c_str());
        }
        // One answer after the other, as from a meter that cannot talk over itself.
        auto due = std::max(now + planned->delay, outgoing_.empty() ? now : outgoing_.back().due);
        // With a gap of 10 ms, 19 bytes due from 100 ms on are queued for 100, 110, up to 280 ms.
        // An answer planned for 150 ms meanwhile would start at 280 ms, the time of the last
        // queued byte.
        if (byte_gap_.count() == 0) {
            outgoing_.push_back({due, std::move(planned->bytes)});
            return;
        }
        for (std::uint8_t byte : planned->bytes) {
            outgoing_.push_back({due, {byte}});
            due += byte_gap_;
        }
    }

    // Due times never decrease along the queue, so the first entry that is not yet due ends the
    // loop.
    void send_due() {
        while (!outgoing_.empty() && outgoing_.front().due <= Clock::now()) {
            const auto& bytes = outgoing_.front().bytes;
            // A client that reads nothing fills the terminal's buffer; the rest is lost, as on a real line.
            const ssize_t sent = write(line_, bytes.data(), bytes.size());
            // A failed write returns -1 and counts as no bytes sent. The entry is dropped either
            // way and never retried.
            if (sent < static_cast<ssize_t>(bytes.size()) && verbose_) {
                std::fprintf(stderr, "%8.3f s  %zu of %zu bytes lost\n", since_start(),
                             bytes.size() - static_cast<std::size_t>(std::max<ssize_t>(sent, 0)),
                             bytes.size());
            }
            outgoing_.pop_front();
        }
    }

    Responder responder_;
    int line_;
    Milliseconds byte_gap_;
    bool verbose_;
    // Zero point of both the log times and the elapsed time given to the responder.
    Clock::time_point start_ = Clock::now();
    appa::FrameScanner requests_{judge_request};
    std::deque<Outgoing> outgoing_;
};

int run(const Options& options) {
    // A bad script is reported before anything is made.
    Responder responder(options);
    // Signals are blocked before the terminal and link exist, so a stop request during set-up
    // stays pending until ppoll and both are still destroyed normally.
    const sigset_t unblocked = catch_stop_signals();
    Pty pty;
    std::optional<Symlink> link;
    if (!options.link.empty()) {
        link.emplace(options.link, pty.path());
    }
    Meter meter(std::move(responder), options, pty.master());
    // The flush lets a program reading this through a pipe see the path at once. The link, if
    // asked for, already exists by then.
    std::cout << pty.path() << std::endl;
    meter.run(unblocked);
    return 0;
}

} // namespace
} // namespace appa_sim

int main(int argc, char** argv) {
    using namespace appa_sim;
    try {
        const Options options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
        if (options.help) {
            std::cout << usage();
            return 0;
        }
        if (options.version) {
            std::cout << version();
            return 0;
        }
        // Reached only for a real run. A UsageError thrown from here gives status 2 as well, just
        // like one from the option parser.
        return run(options);
    } catch (const UsageError& error) {
        std::cerr << "appa-sim: " << error.what() << "\nTry 'appa-sim --help' for more information.\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "appa-sim: " << error.what() << "\n";
        return 1;
    }
}
