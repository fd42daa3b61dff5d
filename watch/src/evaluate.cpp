/*
 * Evaluates an expression tree against the readings of a round, giving a number with its unit and
 * the decimals its inputs justify, or the reason there is none. evaluate runs three passes in a
 * fixed order: check_inputs looks for names without a usable value, unit_of derives the unit, and
 * number_of computes. A pass gives up by throwing Stop, which evaluate catches and turns into an
 * Outcome. A missing reading is therefore reported ahead of a unit error, and a unit error ahead
 * of a division by zero.
 */
#include "appa/watch.h"

#include <algorithm>
#include <cmath>

namespace appa::watch {

const std::array<Phrase, 15> phrases = {{
    {Why::shows, "shows", "shows {1}"},
    {Why::own_unit, "own_unit", "is in a unit of its own"},
    {Why::no_digits, "no_digits", "shows no digits"},
    {Why::no_value, "no_value", "has no value"},
    {Why::not_a_number, "not_a_number", "is not a number"},
    {Why::cannot_add, "cannot_add", "cannot add {1} to {2}"},
    {Why::cannot_subtract, "cannot_subtract", "cannot subtract {1} from {2}"},
    {Why::cannot_min, "cannot_min", "cannot take the min of {1} and {2}: its values need one unit"},
    {Why::cannot_max, "cannot_max", "cannot take the max of {1} and {2}: its values need one unit"},
    {Why::odd_root, "odd_root", "cannot take the square root of {1}, a unit with an odd power"},
    {Why::too_large, "too_large", "too large a number in {1}"},
    {Why::division_by_zero, "division_by_zero", "division by zero in {1}"},
    {Why::negative_root, "negative_root", "square root of a negative number in {1}"},
    {Why::in_calc, "in_calc", "in {1}, {2}"},
    {Why::plain_number, "plain_number", "a plain number"},
}};

// Fills {1} with `first` and {2} with `second` in one pass, so braces inside an argument are
// copied as they are. A new Why needs its entry in `phrases` before it can be said.
std::string say(Why why, std::string_view first, std::string_view second) {
    const auto found = std::find_if(phrases.begin(), phrases.end(), [&](const Phrase& p) { return p.why == why; });
    std::string out;
    const std::string_view text = found->text;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{' && i + 2 < text.size() && text[i + 2] == '}' && (text[i + 1] == '1' || text[i + 1] == '2')) {
            out += text[i + 1] == '1' ? first : second;
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

namespace {

// A unit as the first pass finds it: constant where no name is below, so that it takes the unit of
// the other side of a sum.
struct Typed {
    Unit unit;
    bool constant = true;
};

// A unit error or a missing value: the pass stops at the first.
struct Stop {
    Outcome::Kind kind;
    std::size_t offset;
    std::string why;
};

std::string unit_words(const Unit& unit) {
    const std::string text = unit.text();
    return text.empty() ? say(Why::plain_number) : text;
}

// The first name in the text without a value.
const Round::Entry* lookup(const Expr& expr, const Round& round) {
    const Round::Entry* entry = round.find(expr.name);
    // An entry without a value brings its own reason, from set_missing or from a calc that failed;
    // a name with no entry at all gets "NAME has no value".
    if (entry == nullptr || !entry->value) {
        throw Stop{Outcome::Kind::missing, expr.offset, entry ? entry->why : expr.name + " " + say(Why::no_value)};
    }
    if (!std::isfinite(entry->value->number)) {
        throw Stop{Outcome::Kind::missing, expr.offset, expr.name + " " + say(Why::not_a_number)};
    }
    return entry;
}

// Visits the names from left to right before any unit is combined. Once it returns, the lookups of
// the two later passes find finite values, since the round does not change in between.
void check_inputs(const Expr& expr, const Round& round) {
    if (expr.kind == Expr::Kind::name) {
        lookup(expr, round);
    }
    for (const Expr& arg : expr.args) {
        check_inputs(arg, round);
    }
}

// The one unit of values that are summed or compared; a constant takes any.
Typed common_unit(const Expr& expr, const std::vector<Typed>& typed) {
    // Starts as a constant and takes the unit of the first value that has one: "1 + V" has the
    // unit of V, while "2 + 3" stays constant and can still join any unit further up.
    Typed common;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        if (typed[i].constant) {
            continue;
        }
        if (common.constant) {
            common = typed[i];
        } else if (typed[i].unit != common.unit) {
            // `a` is the unit met first and `b` the one that clashes with it. The add and subtract
            // phrases name the later one first: a sum of V and A reads "cannot add A to V".
            const std::string a = unit_words(common.unit), b = unit_words(typed[i].unit);
            std::string why;
            switch (expr.kind) {
            case Expr::Kind::add:
                why = say(Why::cannot_add, b, a);
                break;
            case Expr::Kind::subtract:
                why = say(Why::cannot_subtract, b, a);
                break;
            default:
                why = say(expr.kind == Expr::Kind::min ? Why::cannot_min : Why::cannot_max, a, b);
            }
            throw Stop{Outcome::Kind::unit_error, expr.offset, why};
        }
    }
    return common;
}

Typed unit_of(const Expr& expr, const Round& round) {
    if (expr.kind == Expr::Kind::number) {
        return {};
    }
    if (expr.kind == Expr::Kind::name) {
        // A reading is never constant, even when its unit is a plain number, so adding a unitless
        // reading to a voltage is a unit error while adding the constant 1 is not.
        return {lookup(expr, round)->value->unit, false};
    }
    std::vector<Typed> typed;
    for (const Expr& arg : expr.args) {
        typed.push_back(unit_of(arg, round));
    }
    switch (expr.kind) {
    case Expr::Kind::multiply:
        // One name on either side is enough to fix the unit; "2 * 3" stays constant.
        return {typed[0].unit * typed[1].unit, typed[0].constant && typed[1].constant};
    case Expr::Kind::divide:
        return {typed[0].unit / typed[1].unit, typed[0].constant && typed[1].constant};
    case Expr::Kind::sqrt:
        if (const std::optional<Unit> root = typed[0].unit.root()) {
            return {*root, typed[0].constant};
        }
        throw Stop{Outcome::Kind::unit_error, expr.offset,
                   say(Why::odd_root, unit_words(typed[0].unit))};
    case Expr::Kind::add:
    case Expr::Kind::subtract:
    case Expr::Kind::min:
    case Expr::Kind::max:
        return common_unit(expr, typed);
    default: // negate, abs
        return typed[0];
    }
}

// A number on its way through the tree, with the digits it holds.
struct Number {
    double value = 0;
    // `exact` marks a number that limits no digits, such as a constant. The std::min calls below
    // rely on it being larger than any real count of decimals or digits.
    int decimals = exact;
};

// The power of ten of the first digit: 2 for 123.4. A zero's one digit is its last.
int magnitude(const Number& n) {
    if (n.value == 0) {
        return n.decimals == exact ? 0 : -n.decimals;
    }
    return static_cast<int>(std::floor(std::log10(std::fabs(n.value))));
}

// 12.34 has 2 decimals and magnitude 1, so 2 + 1 + 1 = 4 digits; 0.05 has 2 - 2 + 1 = 1. A zero
// shown as 0.00 has magnitude -2 and so counts as 1 digit.
int significant(const Number& n) {
    return n.decimals == exact ? exact : n.decimals + magnitude(n) + 1;
}

// The places of a product or quotient `value` of factors with `digits` significant digits between them.
int product_places(double value, int digits) {
    if (digits == exact) {
        return exact;
    }
    return digits - 1 - magnitude(Number{value, exact});
}

// Stops an overflow such as 1e308 * 10 at the operation that made it, so the message can name that
// part of the expression.
double checked(double number, const Expr& expr) {
    if (!std::isfinite(number)) {
        throw Stop{Outcome::Kind::missing, expr.offset, say(Why::too_large, to_text(expr))};
    }
    return number;
}

// Carries full doubles up the tree and tracks the decimals beside them without rounding on the
// way. Sums keep the coarsest decimals, products and roots the fewest significant digits: 1.25 +
// 0.5 is 1.75 with 1 place, and 1.25 * 2 with a constant 2 keeps 3 digits, so 2 places.
Number number_of(const Expr& expr, const Round& round) {
    if (expr.kind == Expr::Kind::number) {
        return {expr.number, exact};
    }
    if (expr.kind == Expr::Kind::name) {
        const Value& value = *lookup(expr, round)->value;
        return {value.number, value.decimals};
    }
    std::vector<Number> numbers;
    for (const Expr& arg : expr.args) {
        numbers.push_back(number_of(arg, round));
    }
    const auto coarsest = [&] {
        int places = exact;
        for (const Number& n : numbers) {
            places = std::min(places, n.decimals);
        }
        return places;
    };
    const auto product = [&](double value) {
        return Number{value, product_places(value, std::min(significant(numbers[0]), significant(numbers[1])))};
    };
    switch (expr.kind) {
    case Expr::Kind::negate:
        return {-numbers[0].value, numbers[0].decimals};
    case Expr::Kind::abs:
        return {std::fabs(numbers[0].value), numbers[0].decimals};
    case Expr::Kind::add:
        return {checked(numbers[0].value + numbers[1].value, expr), coarsest()};
    case Expr::Kind::subtract:
        return {checked(numbers[0].value - numbers[1].value, expr), coarsest()};
    case Expr::Kind::multiply:
        return product(checked(numbers[0].value * numbers[1].value, expr));
    case Expr::Kind::divide:
        // Tested before dividing, since the infinity or NaN would otherwise be reported by
        // `checked` as too large a number.
        if (numbers[1].value == 0) {
            throw Stop{Outcome::Kind::missing, expr.offset, say(Why::division_by_zero, to_text(expr))};
        }
        return product(checked(numbers[0].value / numbers[1].value, expr));
    case Expr::Kind::sqrt: {
        if (numbers[0].value < 0) {
            throw Stop{Outcome::Kind::missing, expr.offset, say(Why::negative_root, to_text(expr))};
        }
        const double root = std::sqrt(numbers[0].value);
        // A root keeps the significant digits, not the decimals: 16.0 has 3 digits, so its root 4
        // gets 3 - 1 - 0 = 2 places.
        return {root, product_places(root, significant(numbers[0]))};
    }
    case Expr::Kind::min:
        // The places come from all the values, not from the one chosen: the min of 1.234 and 2.5
        // has 1 place.
        return {std::min_element(numbers.begin(), numbers.end(),
                                 [](const Number& a, const Number& b) { return a.value < b.value; })
                    ->value,
                coarsest()};
    default: // max
        return {std::max_element(numbers.begin(), numbers.end(),
                                 [](const Number& a, const Number& b) { return a.value < b.value; })
                    ->value,
                coarsest()};
    }
}

} // namespace

void Round::set(std::string_view name, const Value& value) {
    entries_.insert_or_assign(std::string(name), Entry{value, {}});
}

// `why` is a phrase that continues the name, such as "shows no digits". The stored reason is a
// full clause because lookup passes it on unchanged.
void Round::set_missing(std::string_view name, std::string_view why) {
    entries_.insert_or_assign(std::string(name),
                              Entry{std::nullopt, std::string(name) + " " + std::string(why)});
}

const Round::Entry* Round::find(std::string_view name) const {
    const auto found = entries_.find(name);
    return found == entries_.end() ? nullptr : &found->second;
}

std::string Outcome::status() const {
    return kind == Kind::value ? std::string() : "no value: " + why;
}

// `text` must be the text that `expr` was parsed from, as the offsets in the tree index into it.
// It is used only when the units clash; the other failures carry their reason in `why` and no
// place.
Outcome evaluate(const Expr& expr, std::string_view text, const Round& round) {
    Outcome outcome;
    try {
        check_inputs(expr, round);
        const Typed typed = unit_of(expr, round);
        const Number number = number_of(expr, round);
        outcome.kind = Outcome::Kind::value;
        // Rounded once, here, so that every sink writes the digits the inputs justify and no more.
        outcome.value = {rounded(number.value, number.decimals), typed.unit, number.decimals};
    } catch (const Stop& stop) {
        outcome.kind = stop.kind;
        outcome.why = stop.why;
        if (stop.kind == Outcome::Kind::unit_error) {
            outcome.error = {std::string(text), std::min(stop.offset, text.size()), stop.why};
        }
    }
    return outcome;
}

std::string value_text(const Outcome& outcome) {
    return outcome.kind == Outcome::Kind::value ? value_text(outcome.value) : outcome.status();
}

} // namespace appa::watch
