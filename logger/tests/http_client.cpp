/*
 * Builds requests as plain strings, sends them over TCP and parses what comes back into a
 * Response. A request goes from get or exchange through connect_to and send_all to read_answer,
 * which get_url shares after its own connect. Each wait for a socket there is a poll against one
 * deadline, so a silent server costs a test a bounded time. Failures come back as values, never as
 * exceptions of this code's own: -1, false or a Response with status 0. The JSON helpers pick
 * fields out of bodies by scanning text, and Tricklers::run holds many unfinished requests open
 * from one thread.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace appa_log::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Whole milliseconds until the deadline, for poll and epoll_wait. A deadline that has passed gives
// 0, since a negative timeout would make those calls wait without end.
int remaining(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

// Each search for a line end moves to the line after it, so the status line is never taken for a
// field. The first field of that name wins.
std::string Response::header(const std::string& name) const {
    std::size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        const std::size_t colon = head.find(':', at);
        const std::size_t end = head.find("\r\n", at);
        // A line without a colon of its own is passed over: the colon found belongs to a later
        // line. The next search starts at this line's beginning and so finds its end.
        if (colon == std::string::npos || (end != std::string::npos && colon > end)) {
            continue;
        }
        // Field names are compared without regard to case, so both sides are lowered. The cast to
        // unsigned char is needed because tolower is undefined for negative values.
        std::string field = head.substr(at, colon - at);
        for (char& c : field) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        std::string wanted = name;
        for (char& c : wanted) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (field == wanted) {
            // The value runs from after the colon to the line's end: "Content-Length: 5" gives "
            // 5", and the loop below drops the blank.
            std::string value =
                head.substr(colon + 1, (end == std::string::npos ? head.size() : end) - colon - 1);
            while (!value.empty() && value.front() == ' ') {
                value.erase(0, 1);
            }
            return value;
        }
    }
    return "";
}

// The caller owns the descriptor and closes it; on failure nothing stays open.
int connect_to(int port, int receive_buffer) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // Set before connect, because TCP settles its window scaling during the handshake. With 0 the
    // system's own size stays.
    if (receive_buffer > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The limit covers the whole text, not each piece. After false, part of it may already have been
// sent.
bool send_all(int socket, const std::string& bytes, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        pollfd ready{socket, POLLOUT, 0};
        if (poll(&ready, 1, remaining(deadline)) <= 0) {
            return false;
        }
        // MSG_DONTWAIT sends only what fits, so that a full buffer leads back to poll and its
        // deadline. MSG_NOSIGNAL turns a closed peer into an error where SIGPIPE would end the
        // test program.
        const ssize_t size =
            send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (size < 0 && errno != EAGAIN) {
            return false;
        }
        sent += size > 0 ? static_cast<std::size_t>(size) : 0;
    }
    return true;
}

namespace {

// Ends at the Content-Length, the close, a reset or the deadline, whichever comes first. What
// arrived before a reset or timeout is still parsed and returned with the flag set.
Response read_answer(int socket, std::chrono::milliseconds limit, bool head_only) {
    const auto deadline = Clock::now() + limit;
    Response response;
    std::string data;
    std::size_t head_end = std::string::npos;
    std::size_t length = std::string::npos;
    for (;;) {
        // The length is compared with npos first, or the sum would wrap around. With a head of 100
        // bytes and a length of 20, reading ends at 120 bytes.
        if (head_end != std::string::npos &&
            (head_only || (length != std::string::npos && data.size() >= head_end + length))) {
            break;
        }
        pollfd ready{socket, POLLIN, 0};
        if (poll(&ready, 1, remaining(deadline)) <= 0) {
            response.timed_out = true;
            break;
        }
        char buffer[65536];
        const ssize_t size = recv(socket, buffer, sizeof buffer, 0);
        if (size < 0) {
            response.reset = true;
            break;
        }
        if (size == 0) {
            break;
        }
        data.append(buffer, static_cast<std::size_t>(size));
        // The search covers everything read so far, as the blank line may be split between two
        // reads. For "HTTP/1.1 200 OK\r\n\r\n" it is found at 15: the body starts at 19, and head
        // keeps 17 bytes, its last line end included.
        if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
            head_end += 4;
            response.head = data.substr(0, head_end - 2);
            const std::string field = response.header("Content-Length");
            if (!field.empty()) {
                length = std::stoul(field);
            }
        }
    }
    if (head_end != std::string::npos) {
        // Without a Content-Length, length is npos and substr takes all the rest; otherwise bytes
        // beyond the length are cut off.
        response.body = data.substr(head_end, length);
        // In "HTTP/1.1 200 OK" the three digits of the status start at offset 9. Any other first
        // line leaves the status 0.
        if (response.head.compare(0, 5, "HTTP/") == 0 && response.head.size() > 12) {
            response.status = std::stoi(response.head.substr(9, 3));
        }
    }
    return response;
}

} // namespace

Response read_response(int socket, std::chrono::milliseconds limit) {
    return read_answer(socket, limit, false);
}

// Body bytes that came along with the head are already in the Response, so a later read of the
// socket goes on after them.
Response read_head(int socket, std::chrono::milliseconds limit) {
    return read_answer(socket, limit, true);
}

// The limit is for the answer alone; sending has send_all's default. A failed connect or send
// gives status 0 with neither flag set.
Response exchange(int port, const std::string& raw, std::chrono::milliseconds limit) {
    const int fd = connect_to(port);
    if (fd < 0) {
        return {};
    }
    Response response;
    if (send_all(fd, raw)) {
        response = read_response(fd, limit);
    }
    close(fd);
    return response;
}

// Connection: close lets the read end when no length is given, and also for HEAD, whose answer may
// name a length but has no body.
Response get(int port, const std::string& target, const std::string& method) {
    return exchange(port,
                    method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

Response get_url(const std::string& url) {
    const std::string scheme = "http://";
    const std::size_t path = url.find('/', scheme.size());
    const std::size_t colon = url.rfind(':', path);
    if (url.rfind(scheme, 0) != 0 || path == std::string::npos || colon == std::string::npos ||
        colon < scheme.size()) {
        return {};
    }
    const std::string authority = url.substr(scheme.size(), path - scheme.size());
    std::string host = url.substr(scheme.size(), colon - scheme.size());
    // The brackets belong to the URL, not to the address, so getaddrinfo gets "fd00::2" while the
    // Host field keeps "[fd00::2]:8090".
    if (host.size() > 2 && host.front() == '[') {
        host = host.substr(1, host.size() - 2);
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // Numbers only: a host name fails at once instead of starting a name lookup.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), url.substr(colon + 1, path - colon - 1).c_str(), &hints, &found) != 0) {
        return {};
    }
    const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Must come before freeaddrinfo, which releases the address used here.
    const bool connected = fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) == 0;
    freeaddrinfo(found);
    Response response;
    if (connected && send_all(fd, "GET " + url.substr(path) + " HTTP/1.1\r\nHost: " + authority +
                                      "\r\nConnection: close\r\n\r\n")) {
        response = read_response(fd);
    }
    if (fd >= 0) {
        close(fd);
    }
    return response;
}

// Binding to port 0 makes the kernel choose a port, and getsockname reads which. The port is not
// reserved after the close, so the server should take it soon.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

namespace {

// One to four bytes, six bits in each after the first. U+03A9 becomes CE A9: 0x3A9 >> 6 is 0x0E,
// and its low six bits are 0x29.
void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

// The key must be followed directly by its colon, and the first match counts. An absent key gives
// "<missing>", which a test can tell from an empty string.
std::string json_value(const std::string& object, const std::string& key) {
    const std::string name = "\"" + key + "\":";
    std::size_t at = object.find(name);
    if (at == std::string::npos) {
        return "<missing>";
    }
    at += name.size();
    if (object[at] == '"') {
        std::string value;
        for (++at; at < object.size() && object[at] != '"'; ++at) {
            // The ++at runs only after a backslash, so the branches below look at the character
            // that follows it.
            if (object[at] != '\\' || ++at == object.size()) {
                value += object[at];
            } else if (object[at] == 'n') {
                value += '\n';
            } else if (object[at] == 't') {
                value += '\t';
            } else if (object[at] == 'u' && at + 4 < object.size()) {
                // Chromium writes what is not ASCII as \uXXXX, a pair of them past the first plane.
                unsigned code = std::stoul(object.substr(at + 1, 4), nullptr, 16);
                at += 4;
                if (code >= 0xD800 && code < 0xDC00 && object.compare(at + 1, 2, "\\u") == 0) {
                    code = 0x10000 + ((code - 0xD800) << 10) +
                           (std::stoul(object.substr(at + 3, 4), nullptr, 16) - 0xDC00);
                    at += 6;
                }
                append_utf8(value, code);
            } else {
                value += object[at];
            }
        }
        return value;
    }
    // A number or literal ends at the next comma or brace, which is why nested arrays don't fit
    // here.
    const std::size_t end = object.find_first_of(",}", at);
    return object.substr(at, end - at);
}

// Cuts out each outermost object with the objects nested in it. Braces within strings don't count:
// [{"a":"}"},{"b":1}] gives two objects. The braces must be balanced.
std::vector<std::string> json_objects(const std::string& array) {
    std::vector<std::string> objects;
    std::size_t depth = 0, start = 0;
    bool quoted = false;
    for (std::size_t at = 0; at < array.size(); ++at) {
        const char c = array[at];
        if (quoted) {
            // Skips the escaped character, so that \" does not end the string.
            if (c == '\\') {
                ++at;
            } else if (c == '"') {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == '{' && depth++ == 0) {
            start = at;
        } else if (c == '}' && --depth == 0) {
            objects.push_back(array.substr(start, at - start + 1));
        }
    }
    return objects;
}

bool run_as_other_machines() {
    // The scheduler's idle class: a thread of it gives way to any other thread at once.
    const sched_param none{};
    // SCHED_IDLE accepts only priority 0, hence the zeroed parameter. The change is for the
    // calling thread alone.
    return pthread_setschedparam(pthread_self(), SCHED_IDLE, &none) == 0;
}

// On one thread, which waits for the server's answers and closes through epoll rather than poll: a poll
// over hundreds of sockets at every answer costs a machine of two cores what the server needs.
void Tricklers::run(int port, std::size_t count) {
    run_as_other_machines();
    // More than 4000 bytes at ten a second take over 400 s, far beyond the 90 s below, so the
    // request stays unfinished.
    const std::string request =
        "GET /api/reading HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(4000, 'a') + "\r\n\r\n";
    const int ready = epoll_create1(EPOLL_CLOEXEC);
    if (ready < 0) {
        return;
    }
    // A slot of -1 has no connection. The slot's index, not its descriptor, goes into the epoll
    // data, so an event leads straight back to the slot.
    std::vector<int> fds(count, -1);
    std::vector<std::size_t> sent(count, 0);
    const auto end = Clock::now() + 90s; // a safety net: the test ends it long before
    // Ticks advance by a fixed 100 ms from the start, so a late round does not shift those after
    // it.
    for (auto tick = Clock::now(); !done_ && Clock::now() < end; tick += 100ms) {
        for (std::size_t i = 0; i < count; ++i) {
            if (fds[i] < 0) {
                fds[i] = connect_to(port);
                sent[i] = 0;
                // Counts attempts, including those that fail; a failed slot is tried again at the
                // next tick.
                ++connects_;
                epoll_event watch{EPOLLIN, {.u64 = i}};
                // Without the watch a drop would go unnoticed, so the slot is given up and opened
                // afresh.
                if (fds[i] >= 0 && epoll_ctl(ready, EPOLL_CTL_ADD, fds[i], &watch) != 0) {
                    close(fds[i]);
                    fds[i] = -1;
                }
            }
            // The last byte is held back, so the request can never become complete. A byte that
            // could not be sent is tried again at the next tick.
            if (fds[i] >= 0 && sent[i] < request.size() - 1 &&
                send(fds[i], request.data() + sent[i], 1, MSG_DONTWAIT | MSG_NOSIGNAL) == 1) {
                ++sent[i];
            }
        }
        while (!done_ && Clock::now() < tick + 100ms) {
            epoll_event events[64];
            // At most 20 ms at a time, so that done_ is seen soon and the destructor's join is
            // short.
            const int got = epoll_wait(ready, events, 64, std::min(20, remaining(tick + 100ms)));
            for (int e = 0; e < got; ++e) {
                int& fd = fds[events[e].data.u64];
                char buffer[4096];
                // Zero is a close and a negative result an error; both free the slot for a new
                // connection. Bytes of an answer are read and thrown away.
                if (fd >= 0 && recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
                    close(fd); // which takes it out of the epoll set
                    fd = -1;
                }
            }
        }
    }
    for (const int fd : fds) {
        if (fd >= 0) {
            close(fd);
        }
    }
    close(ready);
}

} // namespace appa_log::test
