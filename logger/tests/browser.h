// Debian's Chromium, headless, driven over the DevTools protocol on a pipe: the test reads the page as
// it is at this moment, while the page keeps its event stream open, and takes screenshots.
#pragma once

#include "process.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace appa_log::test {

class Browser {
  public:
    // A fresh profile in `profile_dir`; the page at `url`, in a window of the given size; `flags` are
    // Chromium's own ("--host-resolver-rules=...").
    Browser(const std::string& profile_dir, const std::string& url, int width, int height,
            const std::vector<std::string>& flags = {});
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // Opens `url` with `html` as its page, answered here as another site's server would answer it; what
    // the page asks for after it goes to the network, as when that site's name has since been made to
    // point at another machine.
    void open_as_served(const std::string& url, const std::string& html);
    // The value of a JavaScript expression that gives a string; "<error>" when it fails.
    std::string evaluate(const std::string& expression);
    // The page as a phone of this size shows it: its viewport and touch.
    void emulate_phone(int width, int height);
    // The page opened again as a browser set to the language `tag` ("ru") opens it: its languages and
    // its locale.
    void prefer_language(const std::string& tag);
    // The window made this size, without a reload, as a user drags its edge.
    void resize(int width, int height);
    // The left button pressed at (x0, y), moved to (x1, y) in steps and let go, in CSS pixels.
    void drag(int x0, int x1, int y);
    // One of the page's figures from Chromium's Performance domain: "ScriptDuration", "TaskDuration"
    // (seconds of this page's work since it opened); -1 when there is none.
    double metric(const std::string& name);
    // The whole page, below the window's edge too, as a PNG file's bytes.
    std::string screenshot();
    // A sampling profile of the page's script: started, then stopped with its JSON (a .cpuprofile file's,
    // which Chromium's DevTools open), "" when there is none.
    void start_profile();
    std::string stop_profile();
    // The page's garbage collected now, so that what an earlier step left is not collected in the next.
    void collect_garbage();

    // What the live page shows of its first meter, read from its elements as a user sees them: the row's
    // sequence number, the value, the function, the status, the chart's points, whether a chart is drawn
    // ("true"), the first series' mean and the range. Fewer fields when the page could not be read.
    static constexpr const char* shown_probe =
        "(() => { const card = document.querySelector('.meter'); const $ = (c) => card.querySelector('.' + "
        "c);"
        " const mean = document.querySelector('#stats tbody td.mean');"
        " return [String($('value').seq), $('value').textContent, $('function').textContent,"
        " $('status').textContent, document.getElementById('charts').dataset.points,"
        " String(!!document.querySelector('#charts canvas')),"
        " mean ? mean.textContent : '\u2013', $('range').textContent].join('|'); })()";
    std::vector<std::string> shown();

  private:
    // Sends a command and returns its answer, the whole JSON message; "" after the time-out, or at once
    // without `wait`.
    std::string call(const std::string& method, const std::string& params, bool in_page = true, bool wait = true);

    std::unique_ptr<::test::Process> process_;
    int to_browser_ = -1;
    int from_browser_ = -1;
    int next_id_ = 1;
    bool measuring_ = false;
    std::string session_;
    std::string pending_;
    std::vector<std::string> paused_; // Fetch.requestPaused events
};

// The parts of `text` between the separators; one empty part for an empty text.
std::vector<std::string> split(const std::string& text, char separator);

} // namespace appa_log::test
