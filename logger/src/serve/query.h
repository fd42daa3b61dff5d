// A request's query string, read once for every route: NAME=VALUE parameters between '&', each name
// at most once. A parameter taken twice or without '=' is refused, rather than read one way by one
// route and another by the next.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace appa_log {

class Query {
  public:
    // The parameters of `query`, the part of a target after its '?'; what is wrong with it in `error`.
    static Query read(std::string_view query, std::string& error);

    // A parameter's value, as given; nothing when it was not given.
    std::optional<std::string_view> get(std::string_view name) const;

  private:
    std::vector<std::pair<std::string_view, std::string_view>> parameters_;
};

} // namespace appa_log
