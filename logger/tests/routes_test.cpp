// The server's answers without a socket: respond() for a table of requests, and the feeds' pieces.
#include "feed.h"
#include "metrics.h"
#include "round_json.h"
#include "routes.h"
#include "run_json.h"

#include <gtest/gtest.h>

#include <limits>

namespace appa_log {
namespace {

namespace http = boost::beast::http;
using namespace std::chrono_literals;

// The present time is handed to the functions under test as an argument, so ages and moments can
// be reckoned from this fixed start.
const std::chrono::system_clock::time_point start{std::chrono::seconds(1'700'000'000)};

// One meter's round.
Round reading_row(int i) {
    // Row i is half a second after row i - 1 and one digit higher: row 0 reads 1.4127 V, row 2
    // reads 1.4129 V. The alarm tests below rely on this, with their bound of 1.4128.
    Row row;
    row.time = start + i * 500ms;
    row.reading = appa::Reading{0x01, 0x01, 0, 0, false, {14127 + i, 4, 0x01, 0x01}, {}};
    row.readings = static_cast<std::uint64_t>(i) + 1;
    // Only the time and the one row are given; the round's other members keep their defaults, so
    // it has no calculated values and no alarms.
    return {row.time, {row}};
}

// The rows that reading_row() makes have one meter, and this table has to match them. Tests with
// other meters or with alarms make a table of their own.
const Table one_meter({"m1"});
const RunConfig config{};
const HostNames no_hosts;

// The ring numbers rows from 1, so reading_row(i) is held under i + 1. A capacity below `count`
// leaves the newest rows and drops the first ones.
Ring rows(int count, std::size_t capacity = Ring::day_at_fastest) {
    Ring ring(capacity);
    for (int i = 0; i < count; ++i) {
        ring.push(reading_row(i));
    }
    return ring;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// A case names what differs from a plain GET that succeeds and keeps the connection. Designated
// initializers must follow the order of the members, so a new member goes where the table's
// entries can still name it in turn.
struct Case {
    const char* name;
    http::verb method = http::verb::get;
    std::string target;
    // HTTP/1.1 requires a Host, so the default has one; a case that wants none must say `.fields =
    // {}`.
    Fields fields = {{"Host", "127.0.0.1:8080"}};
    unsigned version = 11;
    HostNames hosts = {}; // beside the loopback's

    unsigned status = 200;
    bool keep = true;
    std::optional<Feed::Kind> feed = {};
    // Looked at only when the case and the answer both have a feed.
    std::uint64_t from = 0;                         // the feed's first row
    // An empty string here, or in the two members after it, leaves that part of the answer
    // unchecked.
    std::string body = {};                          // what the body starts with
    std::string type = {};                          // its Content-Type
    std::pair<std::string, std::string> field = {}; // a field the answer has
};

// A feed starts at the row after `since`, and one more than this number would wrap round to 0 and
// send the whole ring. The cases expect it to stay where it is.
const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();

// The newest of the three rows held is number 3. That is where events start when nothing else is
// asked, while JSON and CSV start at 1; `since=1` moves each of them to 2. A Last-Event-ID goes
// before `since`: with 2 and 1 the start is 3. A feed that is sent has `keep` false, as only the
// close tells its end, whereas the HEAD of a feed sends no body and keeps the connection.
const Case cases[] = {
    // The routes.
    {.name = "the page", .target = "/", .body = "<!doctype html>", .type = "text/html; charset=utf-8"},
    {.name = "the newest row",
     .target = "/api/reading",
     .body = "{\"seq\":3,\"meter\":\"m1\",\"time\":",
     .type = "application/json"},
    {.name = "the rows", .target = "/api/readings", .keep = false, .feed = Feed::Kind::json, .from = 1},
    {.name = "the rows after one",
     .target = "/api/readings?since=2",
     .keep = false,
     .feed = Feed::Kind::json,
     .from = 3},
    {.name = "since among other fields",
     .target = "/api/readings?x=1&since=1&",
     .keep = false,
     .feed = Feed::Kind::json,
     .from = 2},
    // One reading of the query for every route: a parameter is given once, with its '='.
    {.name = "since twice",
     .target = "/api/readings?since=1&since=2",
     .status = 400,
     .body = "The parameter 'since' is given twice."},
    {.name = "since without =",
     .target = "/api/events?since",
     .status = 400,
     .body = "The parameter 'since' has no '='"},
    {.name = "another parameter twice", .target = "/api/reading?x=1&x=1", .status = 400, .body = "The parameter 'x'"},
    {.name = "the history's meter twice",
     .target = "/api/history?meter=m1&meter=m2",
     .status = 400,
     .body = "The parameter 'meter' is given twice."},
    {.name = "the history's points twice",
     .target = "/api/history?points=10&points=20",
     .status = 400,
     .body = "The parameter 'points' is given twice."},
    {.name = "the history's from without =",
     .target = "/api/history?from",
     .status = 400,
     .body = "The parameter 'from'"},
    {.name = "the history asked well", .target = "/api/history?meter=m1&points=10", .type = "application/json"},
    {.name = "since the largest number",
     .target = "/api/readings?since=18446744073709551615",
     .keep = false,
     .feed = Feed::Kind::json,
     .from = largest},
    {.name = "since past the largest number",
     .target = "/api/readings?since=18446744073709551616",
     .status = 400,
     .body = "since= takes"},
    {.name = "since below zero", .target = "/readings.csv?since=-1", .status = 400},
    {.name = "since empty", .target = "/api/events?since=", .status = 400},
    {.name = "the CSV",
     .target = "/readings.csv",
     .keep = false,
     .feed = Feed::Kind::csv,
     .from = 1,
     .type = "text/csv; charset=utf-8",
     .field = {"Content-Disposition", "attachment; filename=\"readings.csv\""}},
    {.name = "the CSV since the largest number",
     .target = "/readings.csv?since=18446744073709551615",
     .keep = false,
     .feed = Feed::Kind::csv,
     .from = largest},
    {.name = "events from the newest row",
     .target = "/api/events",
     .keep = false,
     .feed = Feed::Kind::events,
     .from = 3,
     .type = "text/event-stream"},
    {.name = "events after the last one had",
     .target = "/api/events?since=1",
     .fields = {{"Host", "localhost"}, {"Last-Event-ID", "2"}},
     .keep = false,
     .feed = Feed::Kind::events,
     .from = 3},
    {.name = "events since",
     .target = "/api/events?since=1",
     .keep = false,
     .feed = Feed::Kind::events,
     .from = 2},
    {.name = "events after the largest number",
     .target = "/api/events",
     .fields = {{"Host", "127.0.0.1"}, {"Last-Event-ID", "18446744073709551615"}},
     .keep = false,
     .feed = Feed::Kind::events,
     .from = largest},
    {.name = "the statuses", .target = "/api/statuses", .body = "[{\"status\":\"ok\",\"shows\":\"digits\","},
    {.name = "the metrics",
     .target = "/metrics",
     .body = "# HELP appa_volts",
     .type = "text/plain; version=0.0.4; charset=utf-8"},
    {.name = "no such route", .target = "/api/reading/", .status = 404, .body = "Not found.\n"},
    {.name = "a file of the page's folder by name", .target = "/index.html", .status = 404},
    {.name = "a path up", .target = "/../app.js", .status = 404},

    // HEAD: the header alone, and the connection goes on, feeds too.
    {.name = "HEAD of the page",
     .method = http::verb::head,
     .target = "/",
     .type = "text/html; charset=utf-8"},
    {.name = "HEAD of the rows",
     .method = http::verb::head,
     .target = "/api/readings",
     .type = "application/json"},

    // Methods and bodies: nothing here takes a body, and none is read.
    {.name = "POST",
     .method = http::verb::post,
     .target = "/api/reading",
     .fields = {{"Host", "127.0.0.1"}, {"Content-Length", "0"}},
     .status = 405,
     .field = {"Allow", "GET, HEAD"}},
    {.name = "POST with a body",
     .method = http::verb::post,
     .target = "/api/reading",
     .fields = {{"Host", "127.0.0.1"}, {"Content-Length", "5"}},
     .status = 405,
     .keep = false,
     .field = {"Allow", "GET, HEAD"}},
    {.name = "chunked POST",
     .method = http::verb::post,
     .target = "/",
     .fields = {{"Host", "127.0.0.1"}, {"Transfer-Encoding", "chunked"}},
     .status = 405,
     .keep = false},
    {.name = "GET with a body",
     .target = "/",
     .fields = {{"Host", "127.0.0.1"}, {"Content-Length", "5"}},
     .status = 400,
     .keep = false},
    {.name = "GET with an empty body",
     .target = "/api/reading",
     .fields = {{"Host", "127.0.0.1"}, {"Content-Length", "0"}}},
    {.name = "an unknown transfer coding",
     .target = "/api/reading",
     .fields = {{"Host", "127.0.0.1"}, {"Transfer-Encoding", "gzip"}},
     .status = 501,
     .keep = false},
    {.name = "a coding before chunked",
     .target = "/api/reading",
     .fields = {{"Host", "127.0.0.1"}, {"Transfer-Encoding", "gzip, chunked"}},
     .status = 501,
     .keep = false},
    {.name = "a coding in a second field",
     .target = "/api/reading",
     .fields = {{"Host", "127.0.0.1"}, {"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "br"}},
     .status = 501,
     .keep = false},

    // The Host.
    {.name = "no Host in HTTP/1.1", .target = "/api/reading", .fields = {}, .status = 400, .keep = false},
    {.name = "two Hosts",
     .target = "/api/reading",
     .fields = {{"Host", "127.0.0.1"}, {"Host", "127.0.0.1"}},
     .status = 400,
     .keep = false},
    {.name = "HTTP/1.0 without a Host", .target = "/api/reading", .fields = {}, .version = 10, .keep = false},
    {.name = "HTTP/1.0 with two Hosts",
     .target = "/",
     .fields = {{"Host", "localhost"}, {"Host", "evil.example"}},
     .version = 10,
     .status = 400,
     .keep = false},
    {.name = "HTTP/1.0 kept alive",
     .target = "/api/reading",
     .fields = {{"Host", "localhost"}, {"Connection", "keep-alive"}},
     .version = 10},
    {.name = "Connection: close",
     .target = "/api/reading",
     .fields = {{"Host", "localhost"}, {"Connection", "close"}},
     .keep = false},
    {.name = "localhost", .target = "/api/reading", .fields = {{"Host", "LOCALHOST"}}},
    {.name = "[::1] with its port", .target = "/api/reading", .fields = {{"Host", "[::1]:80"}}},
    {.name = "127.0.0.1 with an empty port", .target = "/api/reading", .fields = {{"Host", "127.0.0.1:"}}},
    {.name = "another host",
     .target = "/api/reading",
     .fields = {{"Host", "evil.example"}},
     .status = 421,
     .keep = false},
    {.name = "another host with a port",
     .target = "/readings.csv",
     .fields = {{"Host", "evil.example:8080"}},
     .status = 421,
     .keep = false},
    {.name = "another host by this machine's name first",
     .target = "/metrics",
     .fields = {{"Host", "localhost.evil.example"}},
     .status = 421,
     .keep = false},
    {.name = "[::1] unclosed", .target = "/", .fields = {{"Host", "[::1"}}, .status = 421, .keep = false},
    {.name = "::1 without brackets",
     .target = "/",
     .fields = {{"Host", "::1"}},
     .status = 421,
     .keep = false},
    {.name = "a port that is no number",
     .target = "/",
     .fields = {{"Host", "localhost:80x"}},
     .status = 421,
     .keep = false},
    {.name = "another loopback address", .target = "/api/reading", .fields = {{"Host", "127.1.2.3:8080"}}},
    {.name = "no loopback address",
     .target = "/api/reading",
     .fields = {{"Host", "127.0.0.256"}},
     .status = 421,
     .keep = false},
    {.name = "a loopback address short of a part",
     .target = "/api/reading",
     .fields = {{"Host", "127.1"}},
     .status = 421,
     .keep = false},
    {.name = "a name allowed",
     .target = "/api/reading",
     .fields = {{"Host", "Bench1.Lab.Example:8080"}},
     .hosts = {"bench1.lab.example"}},
    {.name = "another host beside a name allowed",
     .target = "/metrics",
     .fields = {{"Host", "evil.example"}},
     .hosts = {"bench1.lab.example"},
     .status = 421,
     .keep = false},
    {.name = "a name allowed as the start of another",
     .target = "/metrics",
     .fields = {{"Host", "bench1.lab.example.evil.example"}},
     .hosts = {"bench1.lab.example"},
     .status = 421,
     .keep = false},
    {.name = "HEAD of another host",
     .method = http::verb::head,
     .target = "/api/readings",
     .fields = {{"Host", "evil.example"}},
     .status = 421,
     .keep = false},
};

TEST(ServeRoutes, EachRequestGetsItsAnswer) {
    // One ring does for the whole table, since respond() is only given it to read.
    const Ring ring = rows(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request request{c.method, c.target, c.version};
        for (const auto& [name, value] : c.fields) {
            // insert() adds a field beside one of the same name, where set() would replace it. The
            // cases with two Hosts or two Transfer-Encodings depend on that.
            request.insert(name, value);
        }
        // The time given is 3 s after the first row, and so 2 s after the newest.
        const Response response =
            respond(request, {ring, one_meter, config, c.hosts, start + 3s});
        const auto& message = response.message;
        EXPECT_EQ(message.result_int(), c.status) << message.body();
        EXPECT_EQ(response.keep_alive(), c.keep);
        EXPECT_EQ(message[http::field::server], "appa-log");
        EXPECT_EQ(message[http::field::cache_control], "no-store");
        // Whether there is a feed is compared first, as a check of its own, because the next block
        // is passed over when one side has none.
        EXPECT_EQ(response.feed.has_value(), c.feed.has_value());
        if (response.feed && c.feed) {
            EXPECT_EQ(response.feed->kind(), *c.feed);
            EXPECT_EQ(response.feed->from(), c.from);
        }
        if (c.method == http::verb::head) {
            // The header of the GET, Content-Length too, or none for a feed, which the close would end.
            Request get = request;
            get.method(http::verb::get);
            const Response got = respond(get, {ring, one_meter, config, c.hosts, start + 3s});
            EXPECT_EQ(message.body(), "");
            // For a feed neither answer has the field, and Beast gives an empty string for a field
            // that is absent, so the two are equal then too.
            EXPECT_EQ(message[http::field::content_length], got.message[http::field::content_length]);
            EXPECT_EQ(message.has_content_length(), !got.feed);
        } else {
            // A body sent whole must state its length, or a client on a kept connection could not
            // tell where it ends. A feed's length is not known when its header goes out.
            EXPECT_EQ(message.has_content_length(), !response.feed);
            if (!response.feed) {
                EXPECT_EQ(message[http::field::content_length], std::to_string(message.body().size()));
            }
        }
        // Only the start of the body is compared, so a case need not hold a whole page. With an
        // empty `c.body` both sides are empty.
        EXPECT_EQ(std::string(message.body()).substr(0, c.body.size()), c.body);
        if (!c.type.empty()) {
            EXPECT_EQ(message[http::field::content_type], c.type);
        }
        if (!c.field.first.empty()) {
            EXPECT_EQ(message[c.field.first], c.field.second);
        }
    }
}

// With an empty ring the route answers 503 and says when to ask again, rather than giving an empty
// row.
TEST(ServeRoutes, TheNewestRowWithItsAgeOrWhyThereIsNone) {
    Request request{http::verb::get, "/api/reading", 11};
    request.set(http::field::host, "127.0.0.1");
    const Ring none;
    const Response waiting = respond(request, {none, one_meter, config, no_hosts, start});
    EXPECT_EQ(waiting.message.result_int(), 503u);
    EXPECT_EQ(waiting.message[http::field::retry_after], "1");
    EXPECT_EQ(waiting.message.body(), "{\"error\":\"no reading yet\"}\n");

    const Ring ring = rows(3);
    std::string row;
    append_round_json(row, ring.at(3), 3, one_meter);
    // Takes off the closing brace, so that the age can be put in as one more member of the same
    // object.
    row.pop_back();
    // The newest row is at start + 1 s, so a present time 2.5 s later makes the age 2.500, written
    // with three decimals.
    const Response newest = respond(request, {ring, one_meter, config, no_hosts, start + 1s + 2500ms});
    EXPECT_EQ(newest.message.body(), row + ",\"age_seconds\":2.500}\n");
}

// The list sent to clients is held against status_words() and against a row as the table writes
// it, so that a word changed in one place alone is noticed.
TEST(ServeRoutes, TheStatusesAreTheTableTheRowsUse) {
    const std::string json = statuses_json();
    // The search for a status goes on from where the last was found, so the JSON must list them in
    // the table's order and not merely contain them.
    std::size_t at = 0;
    for (const StatusWord& entry : status_words()) {
        SCOPED_TRACE(entry.word);
        const std::string object = std::string("{\"status\":\"").append(entry.word) + "\",";
        const std::size_t found = json.find(object, at);
        ASSERT_NE(found, std::string::npos) << json;
        at = found + object.size();
        Row row;
        row.status = entry.status;
        // The commas on both sides make it a whole cell: a word that is merely part of a longer
        // one would not match.
        EXPECT_NE(one_meter.row({row.time, {row}}).find(std::string(",").append(entry.word) + ","),
                  std::string::npos);
    }
    EXPECT_NE(json.find("{\"status\":\"OL\",\"shows\":\"status\",\"meaning\":\"overload; value is empty\","
                        "\"why\":\"is OL\"}"),
              std::string::npos)
        << json;
    // The quotation marks in the text must come out escaped, or the JSON would end its string
    // there.
    EXPECT_NE(
        json.find("\"shows\":\"annotation\",\"meaning\":\"the display shows a word; value is empty, the word "
                  "is in annotation (\\\"ProbE\\\""),
        std::string::npos)
        << json;
    EXPECT_EQ(json.substr(json.size() - 2), "]\n");
}

// All a feed's pieces, as its client takes them one by one.
std::string drain(Feed& feed, const Ring& ring, std::size_t size, int& pieces,
                  const Table& table = one_meter) {
    // An empty piece ends the loop. For JSON and CSV that means the answer is complete; for events
    // it means only that there is nothing new yet, and the same feed can be drained again after a
    // push.
    std::string all;
    pieces = 0;
    // The last argument is false, so that a feed with nothing to send gives an empty piece. With
    // true an event stream would send a comment instead, and this loop would not end.
    for (std::string piece; !(piece = feed.next(ring, table, size, false)).empty();) {
        all += piece;
        ++pieces;
    }
    return all;
}

// The row's object alone, without brackets, comma or line end: what stands around it differs
// between the feeds and is written out in the tests.
std::string json_of(const Ring& ring, std::uint64_t seq) {
    std::string out;
    append_round_json(out, ring.at(seq), seq, one_meter);
    return out;
}

// A feed takes its first row and, for JSON and CSV, its last. The same bytes must come out
// whatever the size of the pieces.
TEST(ServeFeed, JsonAndCsvHoldTheRowsOfTheirStartWhateverThePieces) {
    const Ring ring = rows(3);
    const std::string whole_json = std::string("[") + json_of(ring, 2) + ",\n" + json_of(ring, 3) + "]\n";
    const std::string whole_csv = one_meter.header() + one_meter.row(ring.at(2)) + one_meter.row(ring.at(3));
    // The size is not a limit that cuts a row: asked for 1 byte, a piece still holds a whole row.
    // Rows 2 and 3 therefore make two JSON pieces at 1 and a single one at 64 KiB.
    for (std::size_t size : {std::size_t(1), std::size_t(64 * 1024)}) {
        SCOPED_TRACE(size);
        int pieces = 0;
        Feed json(Feed::Kind::json, 2, ring.last());
        EXPECT_EQ(drain(json, ring, size, pieces), whole_json);
        EXPECT_EQ(pieces, size == 1 ? 2 : 1);
        EXPECT_TRUE(json.ended());
        Feed csv(Feed::Kind::csv, 2, ring.last());
        EXPECT_EQ(drain(csv, ring, size, pieces), whole_csv);
        EXPECT_TRUE(csv.ended());
    }
    int pieces = 0;
    // A start past the last row still has to give valid JSON, an empty array, just as the CSV
    // without rows below still gives its header.
    Feed none(Feed::Kind::json, largest, ring.last());
    EXPECT_EQ(drain(none, ring, 1, pieces), "[]\n");
    Feed empty(Feed::Kind::csv, 1, 0);
    EXPECT_EQ(drain(empty, Ring(), 1, pieces), one_meter.header());
}

// The last row is set when the feed is made, so a client that reads slowly gets an answer with an
// end, however many rows the run adds meanwhile.
TEST(ServeFeed, ARowThatComesLaterIsNotInAnAnswerStartedBefore) {
    Ring ring = rows(2);
    Feed json(Feed::Kind::json, 1, ring.last());
    // The first piece opens the array but does not close it, as row 2 is still to come.
    const std::string first = json.next(ring, one_meter, 1, false);
    EXPECT_EQ(first, std::string("[") + json_of(ring, 1));
    // Pushed between two pieces: row 3 is in the ring when the next piece is made, and must still
    // be left out.
    ring.push(reading_row(2));
    EXPECT_EQ(json.next(ring, one_meter, 1 << 16, false), std::string(",\n") + json_of(ring, 2) + "]\n");
    EXPECT_TRUE(json.ended());
    // Asking on after the end gives an empty piece and not a second closing bracket.
    EXPECT_EQ(json.next(ring, one_meter, 1 << 16, false), "");
}

// An event stream has no last row. What it asks for can have left the ring before it is sent, and
// then it goes on from the oldest row held.
TEST(ServeFeed, EventsGoOnWithEachRowAndFromTheOldestHeldWhenBehind) {
    Ring ring = rows(6, 4); // rows 1 and 2 are gone
    // The start is row 1, but rows 3 to 6 are held. The 0 given as the last row has no effect on
    // events, which are sent all the same.
    Feed events(Feed::Kind::events, 1, 0);
    // The wait before a reconnect is told once, ahead of the first event; the pieces after this
    // one begin with an id. The id is the row's number, which a client hands back as
    // Last-Event-ID.
    EXPECT_EQ(events.next(ring, one_meter, 1, false),
              std::string("retry: 2000\n\nid: 3\ndata: ") + json_of(ring, 3) + "\n\n");
    EXPECT_FALSE(events.caught_up(ring));
    int pieces = 0;
    const std::string rest = drain(events, ring, 1 << 16, pieces);
    EXPECT_EQ(rest, std::string("id: 4\ndata: ") + json_of(ring, 4) + "\n\nid: 5\ndata: " + json_of(ring, 5) +
                        "\n\nid: 6\ndata: " + json_of(ring, 6) + "\n\n");
    EXPECT_TRUE(events.caught_up(ring));
    EXPECT_EQ(events.next(ring, one_meter, 1 << 16, false), "");
    // Asked to send something even when there is no row, the stream gives a line that begins with
    // a colon, which clients of server-sent events ignore.
    EXPECT_EQ(events.next(ring, one_meter, 1 << 16, true), ":\n\n");
    ring.push(reading_row(6));
    EXPECT_FALSE(events.caught_up(ring));
    // With a new row waiting, the same request gives the row alone, without the comment line.
    EXPECT_EQ(events.next(ring, one_meter, 1 << 16, true),
              std::string("id: 7\ndata: ") + json_of(ring, 7) + "\n\n");
    EXPECT_FALSE(events.ended());

    // A stream that starts at the largest number has no row to send, but still tells its reconnect
    // time, once.
    Feed never(Feed::Kind::events, largest, 0);
    EXPECT_EQ(never.next(ring, one_meter, 1 << 16, false), "retry: 2000\n\n");
    EXPECT_EQ(never.next(ring, one_meter, 1 << 16, false), "");
}

// Streams that take each row's text from one shared store send byte for byte what each would alone,
// taken in turns a piece at a time: one far behind (older than the store keeps), one in the middle, one
// caught up, with an alarm in a row and rows that come meanwhile.
TEST(ServeFeed, StreamsSharingTheRowsTextsSendWhatEachWouldAlone) {
    // The alarm is number 0 of this table, and the notices below name it by that place, not by its
    // word.
    const Table watched({"m1"}, {}, {{"hot", "m1 > 1.4128"}});
    // The ring has room for the 300 rounds and for those pushed later, so no row is lost and the
    // stream that is far behind has to send them all.
    Ring ring(400);
    for (int i = 0; i < 300; ++i) {
        // The notice is handed in with its round; the test does not rely on the condition being
        // worked out. It belongs to row 251, as rows are numbered from 1.
        ring.push(reading_row(i), i == 250 ? std::vector<AlarmNotice>{{0, true, reading_row(i).time, "1.5 V"}}
                                           : std::vector<AlarmNotice>{});
    }
    EventTexts texts;
    std::vector<Feed> shared, alone;
    // The starts are the oldest row, one a little before the alarm's row, and the newest. The
    // third stream starts after the alarm and does not send it.
    for (const std::uint64_t from : {std::uint64_t(1), std::uint64_t(240), ring.last()}) {
        shared.emplace_back(Feed::Kind::events, from, 0);
        alone.emplace_back(Feed::Kind::events, from, 0);
    }
    std::vector<std::string> sent_shared(shared.size()), sent_alone(shared.size());
    // At one row a piece the first stream needs 308 turns: 300 rows, and 8 more pushed at turns 0,
    // 50 and so on up to 350. With fewer turns than that it would not have caught up by the check
    // below.
    for (int turn = 0; turn < 400; ++turn) {
        if (turn % 50 == 0) {
            ring.push(reading_row(300 + turn));
        }
        for (std::size_t i = 0; i < shared.size(); ++i) {
            // The two feeds of a pair differ only in the shared store. Both take one piece a turn
            // from the same ring, so the joined texts can be compared byte for byte.
            sent_shared[i] += shared[i].next(ring, watched, 1, false, &texts);
            sent_alone[i] += alone[i].next(ring, watched, 1, false);
        }
    }
    for (std::size_t i = 0; i < shared.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(shared[i].caught_up(ring));
        EXPECT_EQ(sent_shared[i], sent_alone[i]);
    }
    // Makes sure that the comparison covered an alarm: two streams that both left it out would be
    // equal as well.
    EXPECT_NE(sent_shared[1].find("event: alarm"), std::string::npos);
}

// An alarm's changes go out after the row of their round, and are held as long as it is; what the alarm is
// now stays known after its round is gone.
TEST(ServeFeed, AlarmEventsFollowTheirRoundAndTheStateOutlivesIt) {
    const Table watched({"m1"}, {}, {{"hot", "m1 > 1.4128"}});
    // Three rounds are few enough for the alarm's round to be pushed out within the test.
    Ring ring(3);
    const auto notice = [](int i, bool raised) {
        return AlarmNotice{0, raised, reading_row(i).time, raised ? "1.4129 V" : "1.413 V"};
    };
    ring.push(reading_row(0));
    ring.push(reading_row(1));
    ring.push(reading_row(2), {notice(2, true)});
    // The event has no id line, so a client's last id stays that of the row sent before it.
    const std::string raised_event = "event: alarm\ndata: {\"time\":\"" + iso_time(reading_row(2).time) +
                                     "\",\"alarm\":\"hot\",\"state\":\"raised\",\"condition\":\"m1 > "
                                     "1.4128\",\"value\":\"1.4129 V\"}\n\n";
    Feed events(Feed::Kind::events, 2, 0);
    int pieces = 0;
    const std::string sent = drain(events, ring, 1 << 16, pieces, watched);
    const std::size_t row = sent.find("id: 3\n");
    ASSERT_NE(row, std::string::npos) << sent;
    // From row 3's id the next blank line ends that row's event. What follows, to the end of the
    // text, must be the alarm's event and nothing more.
    EXPECT_EQ(sent.substr(sent.find("\n\n", row) + 2), raised_event);
    EXPECT_NE(alarms_json(ring, watched)
                  .find("\"state\":\"raised\",\"since\":\"" + iso_time(reading_row(2).time) +
                        "\",\"value\":\"1.4129 V\"}"),
              std::string::npos)
        << alarms_json(ring, watched);

    // Three rounds later the raising round is gone, and its event with it; the alarm is still raised.
    for (int i = 3; i < 6; ++i) {
        ring.push(reading_row(i));
    }
    // Rows 4 to 6 are held now. Asking for the notices of row 3, which is gone, gives an empty
    // list.
    EXPECT_TRUE(ring.notices(3).empty());
    // A client that comes late starts at row 4 and gets no alarm event, so it has to learn the
    // state from the alarms' own answer, which still has it.
    Feed late(Feed::Kind::events, 1, 0);
    EXPECT_EQ(drain(late, ring, 1 << 16, pieces, watched).find("event: alarm"), std::string::npos);
    EXPECT_NE(alarms_json(ring, watched).find("\"state\":\"raised\""), std::string::npos);
    EXPECT_NE(metrics_text(ring, watched, start, start).find("appa_alarm{alarm=\"hot\"} 1\n"),
              std::string::npos);
    // Clearing turns the gauge back to 0 but leaves the count of times raised at 1.
    ring.push(reading_row(6), {notice(6, false)});
    EXPECT_NE(alarms_json(ring, watched).find("\"state\":\"cleared\""), std::string::npos);
    const std::string metrics = metrics_text(ring, watched, start, start);
    EXPECT_NE(metrics.find("appa_alarm{alarm=\"hot\"} 0\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("appa_alarms_raised_total{alarm=\"hot\"} 1\n"), std::string::npos) << metrics;
}

// A raised alarm whose value changes: an event that says so, and /api/alarms with the value as it is
// now, raised since the same moment and counted once.
TEST(ServeFeed, ARaisedAlarmsNewValueIsAnUpdateOfItsState) {
    const Table watched({"m1"}, {}, {{"hot", "m1 > 1.4128"}});
    Ring ring(8);
    ring.push(reading_row(0), {AlarmNotice{0, true, reading_row(0).time, "1.4129 V"}});
    // The last member marks an update. `raised` stays true and the time is still that of the first
    // round, when the alarm was raised, not of the round that brings the new text.
    ring.push(reading_row(1), {AlarmNotice{0, true, reading_row(0).time, "no value: m1 no answer", true}});
    // Starts at row 2, so the event that raised the alarm is not among those sent and the update
    // is looked at by itself.
    Feed events(Feed::Kind::events, 2, 0);
    int pieces = 0;
    const std::string sent = drain(events, ring, 1 << 16, pieces, watched);
    EXPECT_NE(sent.find("\"value\":\"no value: m1 no answer\",\"update\":true}"), std::string::npos) << sent;
    const std::string now = alarms_json(ring, watched);
    // `since` is the time of row 0 although the value comes from row 1: a new value does not move
    // the moment of raising.
    EXPECT_NE(now.find("\"state\":\"raised\",\"since\":\"" + iso_time(reading_row(0).time) +
                       "\",\"value\":\"no value: m1 no answer\""),
              std::string::npos)
        << now;
    // Two notices with `raised` true have been pushed, but the update does not count as another
    // raising.
    EXPECT_NE(metrics_text(ring, watched, start, start).find("appa_alarms_raised_total{alarm=\"hot\"} 1\n"),
              std::string::npos);
}

// A meter's liveness from the start: before any round, after one that brought V's reading and none of
// I's, and after one in which V fell silent too. The age counts from V's reading, and from the start
// for I, which never read.
TEST(ServeMetrics, EveryMeterIsUpOrNotWithAnAgeFromTheStart) {
    const Table bench({"V", "I"});
    Ring ring(8);
    // The rows must stand in the order of the table's meters: V's comes first, from reading_row(),
    // and I's silent one is added after it.
    const auto round_at = [](std::chrono::milliseconds at, bool v_reads) {
        Round round = reading_row(0);
        round.time = start + at;
        round.rows.front().time = round.time;
        // A silent meter has both no reading and a status that says so; the two are changed
        // together, so that the row agrees with itself.
        if (!v_reads) {
            round.rows.front().reading.reset();
            round.rows.front().status = Status::no_answer;
        }
        Row silent;
        silent.time = round.time;
        silent.status = Status::no_answer;
        round.rows.push_back(silent);
        return round;
    };
    // The moments build on one another: the ring is kept between them, and the third relies on V's
    // reading from the second. The order of the entries therefore matters.
    const struct {
        // Nothing is pushed where this is empty, which gives the moment before any round.
        std::optional<Round> round;
        std::chrono::milliseconds now;
        std::vector<std::string> lines;
    } moments[] = {
        {std::nullopt,
         2s,
         {"appa_up{meter=\"V\"} 0", "appa_up{meter=\"I\"} 0", "appa_reading_age_seconds{meter=\"V\"} 2",
          "appa_reading_age_seconds{meter=\"I\"} 2"}},
        {round_at(3s, true),
         4500ms,
         {"appa_up{meter=\"V\"} 1", "appa_up{meter=\"I\"} 0", "appa_reading_age_seconds{meter=\"V\"} 1.5",
          "appa_reading_age_seconds{meter=\"I\"} 4.5"}},
        {round_at(5s, false),
         7s,
         {"appa_up{meter=\"V\"} 0", "appa_reading_age_seconds{meter=\"V\"} 4",
          "appa_reading_age_seconds{meter=\"I\"} 7"}},
    };
    for (const auto& moment : moments) {
        if (moment.round) {
            ring.push(*moment.round);
        }
        // The present time comes first and the start of the run second. In the third moment V's
        // age is 7 - 3 = 4 s, from its last reading and not from its silent row at 5 s, and I's is
        // the full 7 s.
        const std::string metrics = metrics_text(ring, bench, start + moment.now, start);
        for (const std::string& line : moment.lines) {
            // The line end belongs to what is looked for; without it, an age of 2 would also be
            // found in 2.5.
            EXPECT_NE(metrics.find(line + "\n"), std::string::npos) << line << "\n" << metrics;
        }
    }
}

// The figures of a stretch count every reading held in it, in its function, whatever the resolution a
// chart asks for: a function that changes inside one of its buckets too.
TEST(ServeRoutes, FiguresCountEveryReadingOfTheStretchInItsFunction) {
    const auto get = [](const std::string& target) {
        Request request{http::verb::get, target, 11};
        request.set(http::field::host, "127.0.0.1");
        return request;
    };
    Ring ring;
    // The first three rounds are DC, 12.010 to 12.012 V; the next three are AC, 190.15 to 190.17
    // V, with 50.0 Hz on the second display. Both functions are in volts, so figures kept by unit
    // alone would mix them.
    const auto round_of = [](int i, bool ac) {
        Round round = reading_row(i);
        round.rows[0].reading = ac ? appa::Reading{1, 0, 0, 2, false, {19012 + i, 2, 0x01, 0x01}, {500, 1, 0x0F, 0x02}}
                                   : appa::Reading{1, 1, 0, 1, false, {12010 + i, 3, 0x01, 0x01}, {}};
        return round;
    };
    for (int i = 0; i < 6; ++i) {
        ring.push(round_of(i, i >= 3));
    }
    const Response all = respond(get("/api/figures"), Held{ring, one_meter, config, no_hosts, start});
    ASSERT_EQ(all.message.result_int(), 200) << all.message.body();
    // The three functions come out apart, in the order they first occur, with the second display
    // as an entry of its own. The lowest and highest keep the reading's decimals, and the mean has
    // one more: 12.010, 12.011 and 12.012 give 12.0110.
    EXPECT_EQ(all.message.body(),
              "[{\"display\":\"main\",\"function\":\"DC V\",\"unit\":\"V\",\"count\":3,\"min\":12.010,"
              "\"max\":12.012,\"mean\":12.0110,\"decimals\":3},\n"
              "{\"display\":\"main\",\"function\":\"AC V\",\"unit\":\"V\",\"count\":3,\"min\":190.15,"
              "\"max\":190.17,\"mean\":190.160,\"decimals\":2},\n"
              "{\"display\":\"sub\",\"function\":\"Frequency\",\"unit\":\"Hz\",\"count\":3,\"min\":50.0,"
              "\"max\":50.0,\"mean\":50.00,\"decimals\":1}]\n");
    // Every meter's in one answer, by name, as the page asks for them.
    const Response every = respond(get("/api/figures/all"), Held{ring, one_meter, config, no_hosts, start});
    // The single meter's answer is put in whole, less its line end, which the outer object has
    // after its own brace.
    EXPECT_EQ(every.message.body(), "{\"m1\":" + all.message.body().substr(0, all.message.body().size() - 1) + "}\n");
    // One bucket of the history keeps each function in its own series: the newest first, the one before
    // among the others.
    const Response history = respond(get("/api/history?points=1"), Held{ring, one_meter, config, no_hosts, start});
    // `points=1` puts the six rounds into one bucket, where the change from DC to AC falls inside
    // it. Numbers here drop their closing zeros, so 12.010 is written as 12.01.
    EXPECT_NE(history.message.body().find("\"count\":3,\"min\":190.15,\"max\":190.17,\"mean\":190.16,\"unit\":\"V\","
                                          "\"function\":\"AC V\",\"others\":[{\"count\":3,\"min\":12.01,"
                                          "\"max\":12.012,\"mean\":12.011,\"unit\":\"V\",\"function\":\"DC V\"}]"),
              std::string::npos)
        << history.message.body();
    // A stretch: the rounds at its ends count.
    char query[96];
    // The stretch goes from the third round, the last in DC, to the fourth half a second later,
    // the first in AC. If either end were left out, one of the two counts would be missing.
    const double first = std::chrono::duration<double>(reading_row(2).time.time_since_epoch()).count();
    // Three decimals write the milliseconds out in full, so the ends fall exactly on the two
    // rounds' times.
    std::snprintf(query, sizeof query, "/api/figures?from=%.3f&to=%.3f", first, first + 0.5);
    const std::string stretch = respond(get(query), Held{ring, one_meter, config, no_hosts, start}).message.body();
    EXPECT_NE(stretch.find("\"function\":\"DC V\",\"unit\":\"V\",\"count\":1,"), std::string::npos) << stretch;
    EXPECT_NE(stretch.find("\"function\":\"AC V\",\"unit\":\"V\",\"count\":1,"), std::string::npos) << stretch;
    // The history's query and its errors.
    for (const char* wrong : {"/api/figures?from=x", "/api/figures/all?to=x"}) {
        EXPECT_EQ(respond(get(wrong), Held{ring, one_meter, config, no_hosts, start}).message.result_int(), 400) << wrong;
    }
}

} // namespace
} // namespace appa_log
