// SCPI over the meters' readings, for lab scripts (PyVISA and the like) on a raw socket: messages cut
// from a byte stream, their headers and parameters, the commands, and the error queue. Portable C++:
// no operating system calls and no clock. What the meters show comes in as a snapshot a round, and a
// query that waits for the next round says so, for its caller to finish when that round is there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace appa::scpi {

// The longest message taken, its line end not counted: a longer one is dropped with error -363.
inline constexpr std::size_t max_message = 4096;
// Errors held for SYSTem:ERRor?; the last place goes to -350 when more come.
inline constexpr std::size_t max_errors = 20;

// What lab software tests for: an overload (with the sign the display shows) and "no valid reading".
inline constexpr double overload_value = 9.9e37;
inline constexpr double no_reading_value = 9.91e37;

// STATus:QUEStionable:CONDition? bits, in the ones SCPI leaves to the instrument.
inline constexpr unsigned questionable_overload = 1u << 9;    // 512: the display shows OL
inline constexpr unsigned questionable_held = 1u << 10;       // 1024: a held, stored or Max/Min value
inline constexpr unsigned questionable_no_reading = 1u << 11; // 2048: silence, a lost port, a word

// NR3, as many digits as the number needs and at least six: 227.5 gives "+2.27500E+02".
std::string nr3(double value);

// What a meter measures, in SCPI's words.
enum class Function {
    none, // no reading yet
    volt_dc,
    volt_ac,
    volt_acdc,
    curr_dc,
    curr_ac,
    curr_acdc,
    resistance,
    continuity,
    diode,
    capacitance,
    frequency,
    duty_cycle,
    temperature,
    calculated, // a value appa-log calculates from the meters'
};
// "VOLT:DC", "RES", "CALC"; "" for none.
std::string_view function_word(Function function);

// One display's value as the queries answer it.
struct Value {
    enum class State {
        live,     // `number` in base units
        overload, // OL; `number` carries the display's sign
        held,     // a value the display holds, stores or keeps as Max or Min: not the measurement now
        none,     // no reading: silence, a lost port, a word on the display, no sub display
    };
    State state = State::none;
    double number = 0;
};

// A channel: a meter in the order of --port, or a calculated value after them.
struct Channel {
    std::string name;
    Value main;
    Value sub;
    std::string unit; // the main value's base unit, as appa-log's JSON writes it: "V", "Ohm", "degC"
    Function function = Function::none;
    std::optional<double> range; // the range's full scale in base units
    std::string expression;      // for a calculated value
    // Readings so far: a query that waits for the next reading waits for this to grow.
    std::uint64_t readings = 0;
};

// What the meters showed at the end of a round.
struct Snapshot {
    std::vector<Channel> channels;   // never empty
    bool watches_alarms = false;     // ALARm? exists
    std::vector<std::string> alarms; // raised ones
};

// *IDN?'s four fields; none holds a comma.
struct Identity {
    std::string maker;
    std::string model;
    std::string serial;
    std::string version;
};

// Cuts a client's bytes into messages at LF; a CR before the LF goes with it. A message longer than
// max_message is dropped to its line end, and said once as an overrun; what is held never exceeds
// max_message plus the bytes of one feed.
class LineReader {
  public:
    struct Message {
        std::string text;
        bool overrun = false; // in place of a message that was too long
    };
    void feed(std::string_view bytes);
    std::optional<Message> next();

  private:
    std::string held_;
    std::size_t scanned_ = 0; // of held_, found without a line end
    bool dropping_ = false;   // inside a message too long, until its line end
};

// One client's instrument: its error queue, its event status, the selected channel, and the message
// it is in the middle of. Every answer ends with LF and holds no other; a message without a query
// gets none, as a query that failed gets none.
class Interpreter {
  public:
    explicit Interpreter(Identity identity) : identity_(std::move(identity)) {}

    struct Reply {
        bool waiting = false; // for a later snapshot: call resume()
        std::string answer;   // with its LF; empty when there is nothing to send
    };
    // A message without its line end, against the newest snapshot.
    Reply run(std::string_view message, const Snapshot& now);
    // While waiting: a newer snapshot, or with `gave_up` the end of the wait, when the channels still
    // without a new reading answer no_reading_value.
    Reply resume(const Snapshot& now, bool gave_up);
    bool waiting() const { return wait_.has_value(); }
    // Waits begun so far: a caller that times each one tells a new wait from the one it timed.
    std::uint64_t waits_begun() const { return waits_begun_; }
    // A message was dropped as too long.
    void overrun();
    std::size_t errors() const { return errors_.size(); }

    // What a command's handler works on: this client, the newest snapshot and the command's parameters
    // as its row reads them (interpreter.cpp).
    struct Call;

  private:
    // A command of a message, as written.
    struct Unit {
        bool rooted = false; // a leading ':'
        bool common = false; // '*'
        bool query = false;
        std::vector<std::string> keywords;
        std::vector<std::string> parameters;
        int error = 0; // the syntax error the unit is, or 0
        std::string detail;
    };
    static std::vector<Unit> split(std::string_view message);

    struct Error {
        int code;
        std::string text;
    };
    // What MEASure:<function>? asks of a channel beside its reading: a channel that is not so answers
    // no_reading_value with -221, and does not hold the answer back.
    struct Settings {
        std::optional<Function> function;
        std::optional<double> range; // the full scale asked, in base units
        bool unmet = false;          // a range or resolution no channel can be on
        std::string asked;           // the range or resolution as written, when it is no default
    };
    struct Wait {
        std::vector<std::size_t> channels;
        std::vector<std::uint64_t> readings; // each one's when asked
        Settings settings;
    };
    static bool fits(const Settings& settings, const Channel& channel);

    Reply proceed(const Snapshot& now);
    // Runs one unit; false when it waits.
    bool execute(const Unit& unit, const Snapshot& now);
    void push_error(int code, std::string detail = {});
    void answer(std::string text);
    // The channels a channel list, the only parameter, names, or the selected one; nothing after an error.
    std::optional<std::vector<std::size_t>> channels(const std::vector<std::string>& parameters,
                                                     const Snapshot& now);
    void finish_wait(const Snapshot& now, bool gave_up);

    Identity identity_;
    std::deque<Error> errors_;
    unsigned event_status_ = 0;
    std::size_t selected_ = 0;

    std::vector<Unit> units_; // of the message being run
    std::size_t next_ = 0;
    std::vector<std::string> path_; // the keywords a unit after ';' continues from
    std::vector<std::string> answers_;
    std::optional<Wait> wait_;
    std::uint64_t waits_begun_ = 0;
};

// What a command takes after its header; the interpreter checks it before the command runs.
enum class Takes {
    nothing,
    channels,          // [(@list)]
    settings_channels, // [RANGE[,RESOLUTION]][,(@list)]
    channel,           // NAME|N: a channel's name, quoted or not, or its number
    number,            // N: a channel's number
};

// A row of the command table: one command a row.
struct Command {
    std::string_view header; // as SCPI manuals write it: short form in capitals, [optional] keywords, '?'
    Takes takes;
    void (*run)(Interpreter::Call& call);
    Function function = Function::none; // MEASure:<function>?'s
    bool alarms_only = false;           // there only with alarms watched
};

// Every command, in the order headers are matched.
std::span<const Command> commands();

} // namespace appa::scpi
