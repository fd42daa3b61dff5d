// Calculated values and alarms over the meters' readings, round by round: units, the parser of
// expressions and alarm conditions, their evaluation against one round, and the alarms' rules.
// Portable C++: no operating system calls and no clock. Every time comes from the caller, as in the
// link's polling rules.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace appa::watch {

// ---- Units ----------------------------------------------------------------------------------------

// A unit as whole powers of base quantities. The meter's electrical units come to volts, amperes and
// seconds (Ohm is V/A, F is A*s/V, Hz is 1/s). Each temperature scale, the percent and each decibel is
// a quantity of its own: they never combine into a named unit, and degC and degF are not one unit.
struct Unit {
    enum Base : std::size_t {
        volt,
        ampere,
        second,
        celsius,
        fahrenheit,
        percent,
        decibel,
        decibel_milliwatt
    };
    static constexpr std::size_t bases = 8;

    // The unit of a meter's base unit text ("V", "Ohm", "degC", "%", "dBm"; "" for none) or of "W";
    // nothing for any other text.
    static std::optional<Unit> named(std::string_view text);
    // Its name where it has one: the meter's base units and W (V*A). Any other unit is written as the
    // product of base units in the order V, A, s, degC, degF, %, dB, dBm, a power above 1 after '^',
    // the negative powers after one '/', in parentheses when there are more than one: "V*s", "V^2",
    // "1/s^2", "A/(V*s)". "" for a plain number.
    std::string text() const;
    // Half of each power; nothing when a power is odd.
    std::optional<Unit> root() const;

    friend Unit operator*(const Unit& a, const Unit& b);
    friend Unit operator/(const Unit& a, const Unit& b);
    friend bool operator==(const Unit&, const Unit&) = default;

    std::array<int, bases> powers{}; // all 0: a plain number
};

// What a value's digits hold: `decimals` places after the point in its base unit (negative for tens,
// hundreds, ...), or every digit: a constant of the expression, and what is made of constants alone.
inline constexpr int exact = 1 << 20;

// A number in base units with its unit and the digits it holds.
struct Value {
    double number = 0;
    Unit unit;
    int decimals = exact; // a meter's reading: its display's ("12.010" V holds 3)
};

// "12.5 V", "0.25" for a plain number, a '.' in every locale: with its decimals, rounded to them
// ("12.010 V"); an exact value in up to 10 significant digits.
std::string value_text(const Value& value);
// The number rounded to `decimals` places after the point (an exact one as it is); -0 comes out as 0.
double rounded(double number, int decimals);

// ---- Names and errors -----------------------------------------------------------------------------

// A meter's, a calculated value's or an alarm's name: 1 to 16 ASCII letters, digits, '_' or '-'.
bool is_name(std::string_view text);

inline constexpr std::size_t max_calcs = 8;
inline constexpr std::size_t max_alarms = 16;
// Operators, parentheses and functions inside one another, at most: deeper is an error, so that no
// text, however long, makes the parser or the evaluation run out of stack.
inline constexpr std::size_t max_depth = 100;

// A text that cannot be used, with where and why.
struct Error {
    std::string text;       // the whole text, as given
    std::size_t offset = 0; // in bytes into `text`, from 0 to text.size() (the end)
    std::string words;      // "expected a value after '*'"
    // For the user, after the program's name: "OPTION TEXT: WORDS at character N", then the text
    // and a caret under the place, each on a line of its own indented by two spaces. N counts
    // characters from 1; control characters in the text are shown as spaces.
    std::string message(std::string_view option) const;
};

// A parsed thing or the error that stood in its way.
template <class T> struct Parsed {
    std::optional<T> value;
    Error error; // when there is no value
    explicit operator bool() const { return value.has_value(); }
};

// What an expression may name: the meters (each with its NAME.sub) and the calculated values. A
// calculated value may be used only once it is made: by the calculated values after it, and by alarms.
struct Names {
    std::vector<std::string> meters;
    std::vector<std::string> calcs; // every calculated value's name, in the order they are made
    std::size_t made = 0;           // how many of `calcs` are made before the text being parsed
};

// ---- Expressions ----------------------------------------------------------------------------------

// A parse tree. Offsets are into the text that was parsed (the whole option's value), for the places
// that errors point at.
struct Expr {
    enum class Kind { number, name, negate, add, subtract, multiply, divide, abs, min, max, sqrt };
    Kind kind = Kind::number;
    double number = 0; // for number: never negative, never infinite
    std::string name;  // for name: a meter's or a calculated value's, or "METER.sub"
    // The operands: one for negate, abs and sqrt; two for + - * /; two or more for min and max.
    std::vector<Expr> args;
    std::size_t offset = 0; // where its token begins: the number, name, operator or function name

    // The same tree, whatever the offsets.
    friend bool operator==(const Expr& a, const Expr& b);
};

// The expression written plainly: binary operators between spaces, parentheses only where the tree
// needs them, numbers in the fewest digits that read back as the same number. Parsed again against
// the same names it gives the same tree.
std::string to_text(const Expr& expr);

// --calc's value: `NAME=EXPR`, spaces allowed around the tokens.
//
// EXPR: numbers ("1.5", "2e-3", ".5", "5."); names; `NAME.sub`, the sub display of a meter;
// + - * / with the usual precedence, left to right; unary minus; parentheses; abs(x), sqrt(x),
// min(a, b, ...), max(a, b, ...). A name may hold '-': where the text could be a longer name or a
// shorter one and a minus, the longest name in the list is taken ("probe-1" if there is such a meter,
// else "probe" minus 1; "T1-T2" is T1 minus T2 unless a meter is named "T1-T2"), and spaces around a
// minus make it one. A token that reads as a number is a number: a meter named "1" cannot be used.
// An unknown name, a calculated value that is made later (or this one itself), and NAME.sub of a
// calculated value are errors. The calculated value's name follows is_name, and is none of the
// meters' nor an earlier calculated value's.
//
// Promises, checked by the fuzz target: never crashes, nor throws but for a failed allocation, on any bytes;
// an error's offset lies within the text; every offset in a tree does; a tree is no deeper than max_depth;
// to_text of the tree parses again to the same tree.
struct Calc {
    std::string name;
    std::string text; // the whole option value, that the tree's offsets point into
    Expr expr;
};
Parsed<Calc> parse_calc(std::string_view text, const Names& names);
// Every --calc in order, each of its names made for the ones after it; at most max_calcs.
Parsed<std::vector<Calc>> parse_calcs(const std::vector<std::string>& texts,
                                      const std::vector<std::string>& meters);

// ---- Why there is no value ------------------------------------------------------------------------

// The phrases that say why a name or an expression has no value, each under a key that stays when its
// words change; "{1}" and "{2}" stand for its parts (a name's phrase, an expression, a unit's words).
// Those after a name ("shows ProbE" in "V shows ProbE") have no "{1}" of the name. A reader in another
// language finds a phrase by its key and says it in its own words.
enum class Why {
    shows, own_unit, no_digits, no_value, not_a_number, cannot_add, cannot_subtract, cannot_min, cannot_max,
    odd_root, too_large, division_by_zero, negative_root, in_calc, plain_number,
};
struct Phrase {
    Why why;
    std::string_view key;
    std::string_view text;
};
extern const std::array<Phrase, 15> phrases;
// The phrase with its parts put in.
std::string say(Why why, std::string_view first = {}, std::string_view second = {});

// ---- One round ------------------------------------------------------------------------------------

// What each name stands for in one round: a value, or why there is none.
class Round {
  public:
    // A meter's main value ("V") or sub display ("V.sub"), in base units; a number that is not finite
    // counts as none.
    void set(std::string_view name, const Value& value);
    // No value, and why in words that follow the name: set_missing("I", "is OL") makes the status
    // "no value: I is OL".
    void set_missing(std::string_view name, std::string_view why);

    struct Entry {
        std::optional<Value> value;
        std::string why; // without a value: the whole phrase, "I is OL"
    };
    // Nothing for a name the round was not told about: an expression that uses it has no value.
    const Entry* find(std::string_view name) const;

  private:
    friend class Watch;
    std::map<std::string, Entry, std::less<>> entries_;
};

// What an expression came to in one round.
struct Outcome {
    enum class Kind {
        value,      // `value` holds it
        missing,    // an input has no value, or the arithmetic has none (a division by zero, ...)
        unit_error, // a sum of two units and the like: `error` says where
    };
    Kind kind = Kind::missing;
    Value value;
    std::string why; // missing and unit_error: "I is OL", "division by zero in V / I", "cannot add A to V"
    Error error;     // unit_error: `why` at its place in the text
    // "" for a value, otherwise "no value: " and why.
    std::string status() const;
};

// The expression in one round; `text` is the one its offsets point into (for a unit error's place).
// The inputs' units are checked first: when every input has a value, a unit error comes out whatever
// the values. When an input has none, the outcome is `missing` with the first such name in the text.
// Sums, differences, min and max need one unit on every side, except that a constant (a part without
// names, such as "0.2" or "2 * 3") takes the unit of the other side: "V - 0.2" is in volts. The value
// holds the digits its inputs justify, and its number is rounded to them: a product or quotient as
// many significant digits as the factor with the fewest, a sum or difference the coarsest last place
// of its terms, sqrt its operand's significant digits, min and max the coarsest place of theirs.
// Constants are exact. sqrt needs
// even powers (sqrt(V * V) is V, sqrt(V) a unit error). A division by zero, the square root of a
// negative number and a result too large for a double come out as `missing` with why: no NaN and no
// infinity is ever a value.
Outcome evaluate(const Expr& expr, std::string_view text, const Round& round);

// "12.5 V" for a value; the status otherwise.
std::string value_text(const Outcome& outcome);

// ---- Alarms ---------------------------------------------------------------------------------------

using Time = std::chrono::steady_clock::time_point;

// A condition of --alarm:
//   EXPR OP NUMBER [UNIT] [for DURATION]
//                                   OP one of < <= > >=; NUMBER is in EXPR's unit ("-5", "2.5e3"), which
//                                   UNIT may name, with or without a space and an SI prefix ("12.5V",
//                                   "40 degC", "500mA"): a round whose EXPR is in another unit is a
//                                   unit error, at the UNIT's place
//   METER silent DURATION           the meter has had no value in any round for DURATION, and
//                                   clears once it has had one in every round for as long
// DURATION is a whole number followed by ms, s, m or h, without a space: "500ms", "5s", "2m", "1h".
// Without "for", a condition raises the alarm in the first round it holds. A round in which EXPR has no
// value is one in which the condition does not hold.
struct Condition {
    enum class Kind { compare, silent };
    enum class Compare { less, less_equal, greater, greater_equal };
    Kind kind = Kind::compare;
    Expr expr; // for silent: the meter's name
    Compare compare = Compare::greater;
    double bound = 0; // in the base unit, the prefix applied
    std::optional<Unit> bound_unit;
    std::size_t unit_offset = 0; // where UNIT begins in the text
    std::chrono::milliseconds duration{0};
};

// The condition written plainly, for the environment of --on-alarm and the lines: "T1 - T2 > 5 for 2m".
// Parsed again it gives the same condition.
std::string to_text(const Condition& condition);
// "500ms", "5s", "2m", "1h": in the largest of these units that holds it whole.
std::string duration_text(std::chrono::milliseconds duration);
// A DURATION alone, as a condition takes it, for an option named `option`; same promises as parse_calc.
Parsed<std::chrono::milliseconds> parse_duration(std::string_view text, std::string_view option);

// --alarm's value: `[NAME=]CONDITION`. Without a name the alarm is `default_name`; parse_alarms gives
// the Nth --alarm "aN", counted among all of them, named or not, so that an alarm's name does not
// change when another is named. Same promises as parse_calc.
struct Alarm {
    std::string name;
    std::string text; // the whole option value, that the offsets point into
    Condition condition;
};
Parsed<Alarm> parse_alarm(std::string_view text, const Names& names, std::string_view default_name);
// A condition alone, as an alarm's after its name; same promises as parse_calc.
Parsed<Condition> parse_condition(std::string_view text, const Names& names);
// Every --alarm in order, against every meter and calculated value; at most max_alarms, and no name twice.
Parsed<std::vector<Alarm>> parse_alarms(const std::vector<std::string>& texts,
                                        const std::vector<std::string>& meters,
                                        const std::vector<std::string>& calcs);

// Whether the condition holds for what its expression came to in a round.
bool holds(const Condition& condition, const Outcome& outcome);
// What the condition's expression came to, with a bound's unit checked against it: a value in another
// unit is a unit error at the unit's place in `text`.
Outcome evaluate(const Condition& condition, std::string_view text, const Round& round);

// One alarm's rules, told in each round whether its condition holds. Raised when the condition has
// held for its duration (in the first round it holds, without one), cleared when it has not held for
// the same duration. A condition holds, or does not, from the first round it is seen to: its duration
// is measured between the times of the rounds.
class AlarmRules {
  public:
    explicit AlarmRules(std::chrono::milliseconds duration = {}) : duration_(duration) {}
    enum class Change { none, raised, cleared };
    Change step(Time now, bool holds);
    bool raised() const { return raised_; }
    std::uint64_t times_raised() const { return times_raised_; }

  private:
    std::chrono::milliseconds duration_;
    bool started_ = false;
    bool holding_ = false; // in the latest round
    Time since_{};         // of the round from which it has held, or has not
    bool raised_ = false;
    std::uint64_t times_raised_ = 0;
};

// "raised" and "cleared", as the lines, the environment of --on-alarm and every other sink say them.
std::string_view change_text(AlarmRules::Change change);

// ---- All of it, round by round --------------------------------------------------------------------

// The calculated values and the alarms of a run.
class Watch {
  public:
    Watch(std::vector<Calc> calcs, std::vector<Alarm> alarms);

    struct Change {
        std::size_t alarm;         // into alarms()
        AlarmRules::Change change; // raised or cleared
        Outcome value;             // what the condition's expression came to in that round
    };
    struct Result {
        std::vector<Outcome> calcs;  // one for each calculated value, in order
        std::vector<Outcome> alarms; // what each alarm's expression came to, in order
        std::vector<Change> changes;
    };
    // One round: `round` holds the meters' values. Each calculated value is evaluated in turn and put
    // into the round for those after it and for the alarms (without a value, with the cause, so that
    // "no value: I is OL" reaches every value made from I); then each alarm's rules take a step.
    Result step(Time now, Round& round);

    const std::vector<Calc>& calcs() const { return calcs_; }
    const std::vector<Alarm>& alarms() const { return alarms_; }
    const AlarmRules& rules(std::size_t alarm) const { return rules_[alarm]; }

  private:
    std::vector<Calc> calcs_;
    std::vector<Alarm> alarms_;
    std::vector<AlarmRules> rules_;
};

} // namespace appa::watch
