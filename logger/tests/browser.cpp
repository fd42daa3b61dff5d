/*
 * Runs a headless Chromium for the tests and steers it over a pair of pipes with the DevTools
 * protocol. The constructor starts the browser, opens the page in a target of its own and keeps
 * the session that later commands name. Everything else goes through call, which sends one command
 * and reads until its answer comes, so the methods block and are used one at a time. Bytes read
 * beyond an answer stay in pending_ for the next call, and requests the browser holds back are
 * gathered in paused_ for open_as_served.
 */
#include "browser.h"

#include "http_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

namespace appa_log::test {
namespace {

using Clock = std::chrono::steady_clock;

// Makes a JSON string with its quotes, for the commands that are put together as text. Quotes,
// backslashes and newlines are escaped; other characters go in as they are.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        if (c == '\n') {
            out += "\\n";
            // Skips the append below: a bare newline is not allowed inside a JSON string.
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Each character brings six bits, and a byte is taken as soon as eight are there. For "TWFu", T
// and W are 19 and 22, together 1238 in twelve bits; shifted right by the four left over that is
// 77, the M of "Man".
std::string base64_decode(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        const std::size_t digit = alphabet.find(c);
        if (digit == std::string::npos) {
            // Passes over the padding and line breaks. Leftover bits at the end, fewer than eight,
            // are dropped.
            continue;
        }
        // Bits already used are shifted out at the top, which is well defined for an unsigned
        // value; the mask below takes just the newest byte.
        value = (value << 6) | static_cast<unsigned>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

} // namespace

Browser::Browser(const std::string& profile_dir, const std::string& url, int width, int height,
                 const std::vector<std::string>& flags) {
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Out of the way of descriptors 3 and 4, which the child gets them as.
    for (int* fd : {&to[0], &to[1], &from[0], &from[1]}) {
        // The copy gets the lowest free number from 10 up and is close-on-exec again, which a
        // plain dup would not make it.
        const int high = fcntl(*fd, F_DUPFD_CLOEXEC, 10);
        close(*fd);
        *fd = high;
    }
    // The protocol's pipe: the browser reads commands on descriptor 3 and writes answers on 4.
    std::vector<std::string> args = {"--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--hide-scrollbars",
                                     "--remote-debugging-pipe",
                                     "--user-data-dir=" + profile_dir,
                                     "--window-size=" + std::to_string(width) + "," + std::to_string(height)};
    args.insert(args.end(), flags.begin(), flags.end());
    // The browser starts on an empty page; the wanted one is created below, where the answer gives
    // the target id needed to attach to it.
    args.push_back("about:blank");
    ::test::Process::Options options;
    options.quiet = true;
    options.descriptors = {{3, to[0]}, {4, from[1]}};
    try {
        process_ = std::make_unique<::test::Process>("/usr/bin/chromium", args, options);
    } catch (...) {
        // The destructor does not run for a constructor that throws, so all four ends are closed
        // here.
        for (int fd : to) {
            close(fd);
        }
        for (int fd : from) {
            close(fd);
        }
        throw;
    }
    // The child has its own copies of these two. If the writing end of the answers stayed open
    // here, a read would never see end of file after the browser had gone.
    close(to[0]);
    close(from[1]);
    to_browser_ = to[1];
    from_browser_ = from[0];
    // These two commands go to the browser itself, as there is no session yet. With flatten, the
    // page's messages come over the same pipe, marked with their session id.
    const std::string created = call("Target.createTarget", "{\"url\":" + quoted(url) + "}", false);
    const std::string target = json_value(created, "targetId");
    const std::string attached =
        call("Target.attachToTarget", "{\"targetId\":" + quoted(target) + ",\"flatten\":true}", false);
    session_ = json_value(attached, "sessionId");
    // A failed call does not throw, so a failure of either command first shows here, as an answer
    // without a session id.
    if (session_.empty() || session_ == "<missing>") {
        throw std::runtime_error("chromium gave no page: " + created + attached);
    }
}

Browser::~Browser() {
    if (process_) {
        // Asked to close while the pipes are still open, then given up to five seconds to end.
        call("Browser.close", "{}", false);
        process_->wait(std::chrono::seconds(5));
    }
    close(to_browser_);
    close(from_browser_);
}

// `params` goes in as it stands, so it must be valid JSON with its strings already quoted. The
// result is the whole answer, an error answer included; it is empty if the pipe fails, if 30
// seconds pass, or if `wait` is false.
std::string Browser::call(const std::string& method, const std::string& params, bool in_page, bool wait) {
    const int id = next_id_++;
    std::string message = "{\"id\":" + std::to_string(id) + ",";
    if (in_page) {
        message += "\"sessionId\":" + quoted(session_) + ",";
    }
    message += "\"method\":" + quoted(method) + ",\"params\":" + params + "}";
    // A zero byte ends each message in both directions.
    message += '\0';
    // A pipe may take only part of a long message, such as a whole page in base64.
    for (std::size_t sent = 0; sent < message.size();) {
        const ssize_t size = write(to_browser_, message.data() + sent, message.size() - sent);
        if (size <= 0) {
            return "";
        }
        sent += static_cast<std::size_t>(size);
    }
    if (!wait) {
        return "";
    }
    // The comma belongs to the match: without it, id 1 would also match the answer to id 12.
    const std::string wanted = "{\"id\":" + std::to_string(id) + ",";
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        std::size_t end;
        // One read may bring several messages or half of one. Complete ones are taken off in
        // order, and the remainder waits for more bytes.
        while ((end = pending_.find('\0')) != std::string::npos) {
            std::string answer = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (answer.rfind(wanted, 0) == 0) {
                return answer;
            }
            // Other events, and answers to commands that were not waited for, are dropped here.
            if (answer.find("\"method\":\"Fetch.requestPaused\"") != std::string::npos) {
                paused_.push_back(answer);
            }
        }
        // Waits in slices of 200 ms, so that the deadline is looked at even when nothing comes.
        pollfd ready{from_browser_, POLLIN, 0};
        if (poll(&ready, 1, 200) <= 0) {
            continue;
        }
        char buffer[65536];
        const ssize_t size = read(from_browser_, buffer, sizeof buffer);
        if (size <= 0) {
            return "";
        }
        pending_.append(buffer, static_cast<std::size_t>(size));
    }
    return "";
}

// Shows `html` as if the server at `url` had sent it, so the page has that address as its origin.
// The request is held back, answered from here, and then the holding back is switched off.
void Browser::open_as_served(const std::string& url, const std::string& html) {
    // Has to come before the navigation, or the request would go out to the network.
    call("Fetch.enable", "{\"patterns\":[{\"urlPattern\":" + quoted(url) + ",\"requestStage\":\"Request\"}]}");
    // Not waited for: it answers once the request that it waits on is answered.
    call("Page.navigate", "{\"url\":" + quoted(url) + "}", true, false);
    // A call of the browser's own, which answers at once, reads what is on its way meanwhile.
    for (int i = 0; i < 500 && paused_.empty(); ++i) {
        // paused_ grows only while call is reading, so sleeping alone would never see the request.
        // The 500 tries with 20 ms between them last ten seconds or more.
        call("Browser.getVersion", "{}", false);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (paused_.empty()) {
        throw std::runtime_error("chromium did not ask for " + url);
    }
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string body;
    for (std::size_t i = 0; i < html.size(); i += 3) {
        const std::size_t left = html.size() - i;
        // Three bytes make four digits, and missing ones count as zero. A lone M, 77, gives the
        // digits 19 and 16 and two signs of padding: "TQ==". The casts keep bytes above 127 from
        // becoming negative and setting the higher bits.
        const unsigned bits = static_cast<unsigned char>(html[i]) << 16 |
                              (left > 1 ? static_cast<unsigned char>(html[i + 1]) << 8 : 0) |
                              (left > 2 ? static_cast<unsigned char>(html[i + 2]) : 0);
        body += digits[bits >> 18 & 63];
        body += digits[bits >> 12 & 63];
        body += left > 1 ? digits[bits >> 6 & 63] : '=';
        body += left > 2 ? digits[bits & 63] : '=';
    }
    call("Fetch.fulfillRequest",
         "{\"requestId\":" + quoted(json_value(paused_.front(), "requestId")) +
             ",\"responseCode\":200,\"responseHeaders\":[{\"name\":\"Content-Type\",\"value\":\"text/html\"}],"
             "\"body\":" + quoted(body) + "}");
    // Emptied so that the next use waits for its own request and does not answer this one again.
    paused_.clear();
    call("Fetch.disable", "{}");
}

// The expression must come to a string: a number, undefined or an exception gives "<error>", so a
// count has to be wrapped, as in String(2).
std::string Browser::evaluate(const std::string& expression) {
    const std::string answer =
        call("Runtime.evaluate", "{\"expression\":" + quoted(expression) + ",\"returnByValue\":true}");
    if (answer.find("\"exceptionDetails\"") != std::string::npos ||
        answer.find("\"type\":\"string\"") == std::string::npos) {
        return "<error>";
    }
    return json_value(answer, "value");
}

void Browser::emulate_phone(int width, int height) {
    call("Emulation.setDeviceMetricsOverride", "{\"width\":" + std::to_string(width) +
                                                   ",\"height\":" + std::to_string(height) +
                                                   ",\"deviceScaleFactor\":2,\"mobile\":true}");
    // The page is loaded anew so that it starts out with the phone's size. The call returns
    // without waiting for the load to finish.
    call("Page.reload", "{}");
}

void Browser::prefer_language(const std::string& tag) {
    // The override cannot be sent without a user agent, so the present one is read and handed back
    // unchanged. The language goes with requests, while the locale set below governs how the page
    // formats numbers and dates.
    const std::string agent = evaluate("navigator.userAgent");
    call("Emulation.setUserAgentOverride",
         "{\"userAgent\":" + quoted(agent) + ",\"acceptLanguage\":" + quoted(tag) + "}");
    call("Emulation.setLocaleOverride", "{\"locale\":" + quoted(tag) + "}");
    call("Page.reload", "{}");
}

// No reload here: the open page keeps its state and has to adapt to the new size.
void Browser::resize(int width, int height) {
    call("Emulation.setDeviceMetricsOverride", "{\"width\":" + std::to_string(width) +
                                                   ",\"height\":" + std::to_string(height) +
                                                   ",\"deviceScaleFactor\":1,\"mobile\":false}");
}

// Presses at x0, moves to x1 in ten steps and lets go, all at height y. `buttons` tells which are
// held during the event: 1 is the left one, 0 none.
void Browser::drag(int x0, int x1, int y) {
    const auto mouse = [&](const char* type, int x, const char* buttons) {
        call("Input.dispatchMouseEvent", std::string("{\"type\":\"") + type +
                                             "\",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
                                             ",\"button\":\"left\",\"clickCount\":1," + buttons + "}");
    };
    mouse("mouseMoved", x0, "\"buttons\":0");
    mouse("mousePressed", x0, "\"buttons\":1");
    for (int i = 1; i <= 10; ++i) {
        // Multiplied before dividing, as these are integers: from 100 to 205 the steps are 110,
        // 121 and so on, and the tenth is exactly x1.
        mouse("mouseMoved", x0 + (x1 - x0) * i / 10, "\"buttons\":1");
    }
    mouse("mouseReleased", x1, "\"buttons\":0");
}

// Gives -1 for a name the browser does not report. Measuring is switched on at the first use and
// stays on.
double Browser::metric(const std::string& name) {
    if (!measuring_) {
        call("Performance.enable", "{}");
        measuring_ = true;
    }
    const std::string answer = call("Performance.getMetrics", "{}");
    const std::string key = "{\"name\":" + quoted(name) + ",\"value\":";
    const std::size_t at = answer.find(key);
    // stod stops by itself at the brace or comma after the number.
    return at == std::string::npos ? -1 : std::stod(answer.substr(at + key.size()));
}

void Browser::start_profile() {
    call("Profiler.enable", "{}");
    // In microseconds, and to be set before the profiler starts.
    call("Profiler.setSamplingInterval", "{\"interval\":100}");
    call("Profiler.start", "{}");
}

// The profile as JSON text, or an empty string if the answer holds none.
std::string Browser::stop_profile() {
    const std::string answer = call("Profiler.stop", "{}");
    const std::string key = "\"profile\":";
    const std::size_t at = answer.find(key);
    // The profile is the answer's one member, its object closed by the answer's last two braces.
    const std::size_t end = answer.rfind("}}");
    if (at == std::string::npos || end == std::string::npos || end < at) {
        return "";
    }
    const std::size_t from = at + key.size();
    // `end` is on the first of the two braces, the profile's own, so the length takes that one in
    // and leaves the other.
    return answer.substr(from, end + 1 - from);
}

void Browser::collect_garbage() {
    call("HeapProfiler.collectGarbage", "{}");
}

// The PNG's bytes, of the whole page and not just the part in the window.
std::string Browser::screenshot() {
    return base64_decode(json_value(call("Page.captureScreenshot", "{\"format\":\"png\",\"captureBeyondViewport\":true}"), "data"));
}

std::vector<std::string> Browser::shown() {
    // If the probe fails, the list has the one entry "<error>".
    return split(evaluate(shown_probe), '|');
}

// Empty parts are kept, so positions stay fixed: "a||b" gives three parts, and an empty text gives
// one empty part.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts{""};
    for (char c : text) {
        if (c == separator) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

} // namespace appa_log::test
