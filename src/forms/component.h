#pragma once
// The root of everything a handler can receive as its sender.
#include <functional>

namespace forms {

class Component {
  public:
    Component() = default;
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;
    virtual ~Component() = default;
};

using Event = std::function<void(Component& sender)>;

} // namespace forms
