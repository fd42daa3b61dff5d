// What appa-log says when something stands in the way: each message says what happened and what to do.
#include "harness.h"
#include "http_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

namespace appa_log::test {
namespace {

// A port of the loopback that another program holds, for as long as the object lives.
class TakenPort {
  public:
    // The constructor leaves the port in the address at zero, so the system picks a free one. The
    // tests thus need no fixed number, which could be in use already on some machine.
    TakenPort() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The order matters: bind takes the port, listen makes the socket a real listener on it,
        // and only then does getsockname write the chosen number over the zero in the address. The
        // || chain stops at the first call that fails.
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd_, 1) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("cannot hold a port of the loopback");
        }
        // The socket API gives the port in network byte order. On a little-endian machine port
        // 8090 (0x1F9A) would read as 39455 (0x9A1F) without ntohs.
        port_ = ntohs(address.sin_port);
    }
    ~TakenPort() { close(fd_); }
    // The object owns its descriptor, and a copy would close the same number a second time, by
    // then perhaps another file's.
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;
    std::string port() const { return std::to_string(port_); }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(AppaLogMessages, EachRefusalSaysWhatHappenedAndWhatToDo) {
    TempDir dir;
    Meter meter(dir.path("meter"), {"--delay", "20"});
    // Declared before the cases, so the port stays taken until the last of them has run.
    const TakenPort taken;
    const std::string folder = dir.path("logs");
    std::filesystem::create_directory(folder);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // The exit status expected: 0 where the run goes on without the server, 2 where it is
        // refused.
        int status;
        // Fragments that must each stand somewhere in the error output; their order and what lies
        // between them are not checked.
        std::vector<std::string> said;
    };
    const Case cases[] = {
        // A server that cannot listen is told, and the logging goes on without it.
        {"the default address's port in use",
         {"--serve", taken.port()},
         0,
         {"cannot serve on 127.0.0.1:" + taken.port() + ": the port is in use by another program",
          "--serve 0 to have a free one picked; logging without the live view\n"}},
        {"a named address's port in use",
         {"--serve", "127.0.0.1:" + taken.port()},
         0,
         {"the port is in use by another program", "--serve 127.0.0.1:0 to have a free one picked"}},
        {"SCPI's port in use",
         {"--scpi", taken.port()},
         0,
         {"the port is in use by another program", "--scpi 0 to have a free one picked; logging without SCPI\n"}},
        // TEST-NET-3: an address no machine here has.
        {"an address of another machine",
         {"--serve", "203.0.113.77:8090"},
         0,
         {"203.0.113.77 is no address of this computer", "127.0.0.1 for this computer only"}},
        {"a folder for the file",
         {"--csv", folder},
         2,
         {folder + " is a folder: give --csv the name of a file"}},
        {"a folder to append to",
         {"--csv", folder, "--append"},
         2,
         {folder + " is a folder: give --csv the name of a file"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One reading is enough to show that the logging went on, and the count lets such a run
        // end by itself.
        std::vector<std::string> args{"--port", dir.path("meter"), "--count", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Finished run = run_log(args);
        EXPECT_EQ(run.status, c.status);
        for (const std::string& words : c.said) {
            EXPECT_NE(run.err.find(words), std::string::npos) << run.err;
        }
        // A run that goes on logs its reading; a refused one asks the meter nothing.
        EXPECT_EQ(run.out.find("1 reading") != std::string::npos, c.status == 0) << run.out;
        // The folder was created empty, so anything in it now would be a file the run made there
        // in spite of the refusal.
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
}

// On every address, the page is where the message says others open it, and the warning is there.
TEST(AppaLogMessages, OnEveryAddressItNamesTheAddressesOthersOpenAndWarns) {
    TempDir dir;
    Meter meter(dir.path("meter"), {"--delay", "20"});
    for (const std::string every : {"0.0.0.0", "[::]"}) {
        SCOPED_TRACE(every);
        Process log(APPA_LOG, {"--port", dir.path("meter"), "--serve", every + ":0", "--duration", "30"});
        // The first group is the address for this computer, the second the rest of that line. The
        // warning must follow on the very next line, since the pattern has nothing but a newline
        // between them.
        const std::regex said(
            "serving the live view on (http://[^ ]+/) on this computer, and to others on ([^\n]*)\n"
            "appa-log: warning: anyone on these networks can read the meter: the live view has no login\n");
        std::smatch found;
        std::string err;
        // The condition searches what the last pass read, so a match ends the loop before err
        // changes again. That is needed because found holds iterators into err. When the time runs
        // out without a match, found is left empty and the assertion below prints what was said.
        for (const auto deadline = std::chrono::steady_clock::now() + patience;
             !std::regex_search(err, found, said) && std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(20ms);
            err = log.err();
        }
        ASSERT_FALSE(found.empty()) << err;
        const std::string here = found[1];
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the address begins with the loopback of the same family as the one served on.
        EXPECT_EQ(here.rfind(every == "0.0.0.0" ? "http://127.0.0.1:" : "http://[::1]:", 0), 0u) << here;
        EXPECT_EQ(get_url(here).status, 200) << here;
        const std::string others = found[2];
        // A machine without a network address has no URLs to split and open, so the rest of this
        // pass is left out.
        if (others.find("it has none now") != std::string::npos) {
            continue;
        }
        std::size_t urls = 0;
        for (std::size_t at = 0; at < others.size(); ++urls) {
            const std::size_t end = std::min(others.find(", ", at), others.size());
            const std::string url = others.substr(at, end - at);
            at = end + 2;
            SCOPED_TRACE(url);
            EXPECT_EQ(url.find("0.0.0.0"), std::string::npos);
            EXPECT_EQ(url.find("127."), std::string::npos);
            // Matches both [::] and [::1], neither of which leads another machine here.
            EXPECT_EQ(url.find("[::"), std::string::npos);
            // From this machine to its own network address: the way another machine would come.
            EXPECT_EQ(get_url(url).status, 200);
        }
        // Without this an empty list would pass, as the loop would have checked nothing.
        EXPECT_GT(urls, 0u) << others;
        log.signal(SIGINT);
        EXPECT_EQ(log.wait(), 0) << log.err();
    }
}

TEST(AppaLogMessages, TenSecondsOfSilenceGiveOneLineOfWhatToCheck) {
    TempDir dir;
    Meter meter(dir.path("meter"), {"--silent-after", "0"});
    const std::string port = dir.path("meter");
    // Twelve seconds go past the 10 s of silence the hint waits for, with a little left in which a
    // wrong repeat could show.
    const Finished run = run_log({"--port", port, "--duration", "12"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string hint =
        "appa-log: no reading from " + port + " for 10 s: check that the meter is switched on";
    const std::size_t at = run.err.find(hint);
    ASSERT_NE(at, std::string::npos) << run.err;
    // The search starts one character after the first hint, so it finds only a second one.
    EXPECT_EQ(run.err.find(hint, at + 1), std::string::npos) << "said again in the same silence: " << run.err;
    // Cut at the end of the line, so that the words below must belong to the hint itself and not
    // to some later message.
    const std::string line = run.err.substr(at, run.err.find('\n', at) - at);
    for (const std::string words :
         {"the cable is pushed fully into the meter", "is the meter's port", "switches itself off"}) {
        EXPECT_NE(line.find(words), std::string::npos) << line;
    }
    // The rows said "no answer" all along, before the hint as after it.
    EXPECT_NE(run.out.find("no answer  #0"), std::string::npos) << run.out;
}

TEST(AppaLogMessages, ThePortListHasAHeadingAndHelpFitsThisSystem) {
    const Finished list = run_log({"--list-ports"});
    EXPECT_EQ(list.status, 0);
    // Which ports exist depends on the machine, so either form is right: a list that starts with
    // the heading, or the one sentence and nothing else.
    EXPECT_TRUE(list.out.rfind("Serial ports (name one with --port):\n", 0) == 0 ||
                list.out == "No serial ports found.\n")
        << list.out;
    // A port of the machine itself has no words of a maker: only its name.
    for (const std::string& line : lines(list.out)) {
        if (line.find("/dev/ttyS") != std::string::npos) {
            EXPECT_TRUE(std::regex_match(line, std::regex(" +/dev/ttyS[0-9]+ *"))) << line;
        }
    }

    const Finished help = run_log({"--help"});
    for (const std::string other : {"/?", "-?"}) {
        // The whole output is compared, so these spellings must give the same help to the letter.
        EXPECT_EQ(run_log({other}).out, help.out) << other;
    }
    for (const std::string words :
         {"Runs until Ctrl+C (SIGINT), SIGTERM", "appa-log --port /dev/ttyUSB0 --csv readings.csv"}) {
        EXPECT_NE(help.out.find(words), std::string::npos) << words;
    }
    // COM3 is a port name of Windows, which would be of no use in the help on a system with
    // /dev/ttyUSB0.
    EXPECT_EQ(help.out.find("COM3"), std::string::npos) << help.out;
}

} // namespace
} // namespace appa_log::test
