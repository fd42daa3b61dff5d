// A plain HTTP/1.1 client on POSIX sockets for the live view's tests: it writes requests byte for byte
// as given, so that the tests can also send what no proper client would.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace appa_log::test {

struct Response {
    int status = 0;     // 0 when the connection closed, or was reset, without an answer
    std::string head;   // status line and header fields
    std::string body;   // up to the close of the connection or the Content-Length
    bool reset = false; // the server dropped the connection
    bool timed_out = false;
    std::string header(const std::string& name) const; // the field's value; "" when absent
};

// A connected socket to 127.0.0.1:port, or -1.
int connect_to(int port, int receive_buffer = 0);
bool send_all(int socket, const std::string& bytes,
              std::chrono::milliseconds limit = std::chrono::seconds(10));
// Reads one answer: to its Content-Length, else to the close of the connection.
Response read_response(int socket, std::chrono::milliseconds limit = std::chrono::seconds(20));
// Reads an answer's status line and header only, as a stream's client sees it start.
Response read_head(int socket, std::chrono::milliseconds limit = std::chrono::seconds(20));
// Sends `raw` on a new connection and reads the answer.
Response exchange(int port, const std::string& raw,
                  std::chrono::milliseconds limit = std::chrono::seconds(20));
Response get(int port, const std::string& target, const std::string& method = "GET");
// GET of a whole URL, "http://192.168.1.20:8090/" or "http://[fd00::2]:8090/", as a browser elsewhere
// would ask for it; an empty Response when the URL is not of that form or nothing answers there.
Response get_url(const std::string& url);

// A port no one listens on at this moment, for a server the test starts.
int free_port();

// What a JSON object of the live view holds under `key`: a string without its quotes, or the number
// or literal as written. Enough for the flat objects appa-log writes.
std::string json_value(const std::string& object, const std::string& key);
// The objects of a JSON array of flat objects.
std::vector<std::string> json_objects(const std::string& array);

// For a thread of clients that stand for other machines, as a crowd at the server does: it runs on
// what the server and the clients whose figures are taken leave of the cores. On a machine of two
// cores, a crowd's thread that connects, sends and closes hundreds of sockets at once otherwise holds
// a core for milliseconds that the server or a measured client, woken meanwhile, waits behind; on
// the lab's network that work is done by the crowd's own machines. What it sends, and when, stays
// the same wherever a core is free. False if the system refuses.
bool run_as_other_machines();

// Clients that send a request a byte every 100 ms and come back when they are dropped, on a thread
// that runs as other machines, until this ends.
class Tricklers {
  public:
    Tricklers(int port, std::size_t count) : thread_([this, port, count] { run(port, count); }) {}
    ~Tricklers() {
        done_ = true;
        thread_.join();
    }
    int connects() const { return connects_; }

  private:
    void run(int port, std::size_t count);

    std::atomic<bool> done_{false};
    std::atomic<int> connects_{0};
    std::thread thread_;
};

} // namespace appa_log::test
