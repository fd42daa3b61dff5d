/*
 * Splits a query string into name and value pairs without copying: the pairs are views into the
 * caller's text, which must outlive the Query. Nothing is percent-decoded. On a fault read() sets
 * `error` and returns an empty Query; on success it leaves `error` as it was, so the caller should
 * pass it in empty.
 */
#include "query.h"

#include <algorithm>

namespace appa_log {

Query Query::read(std::string_view query, std::string& error) {
    Query read;
    while (!query.empty()) {
        const std::string_view parameter = query.substr(0, query.find('&'));
        // The '&' goes with its parameter, but the last one may have none: "a=1&b=2" loses 4
        // characters, then 3.
        query.remove_prefix(std::min(query.size(), parameter.size() + 1));
        if (parameter.empty()) {
            continue; // "a=1&&b=2", or a '&' at the end, as scripts that join their parameters leave
        }
        // The first '=' divides, so "a=b=c" gives a the value "b=c".
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) {
            error = "The parameter '" + std::string(parameter) + "' has no '=' and no value.";
            return {};
        }
        const std::string_view name = parameter.substr(0, equals);
        if (read.get(name)) {
            error = "The parameter '" + std::string(name) + "' is given twice.";
            return {};
        }
        read.parameters_.emplace_back(name, parameter.substr(equals + 1));
    }
    return read;
}

std::optional<std::string_view> Query::get(std::string_view name) const {
    const auto found = std::find_if(parameters_.begin(), parameters_.end(),
                                    [&](const auto& parameter) { return parameter.first == name; });
    if (found == parameters_.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace appa_log
