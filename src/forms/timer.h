#pragma once
// A window timer owned by a form: it ticks through the form's message loop and dies with the window.
#include "component.h"

#include <windows.h>

namespace forms {

class Form;

struct TimerDescription {
    UINT interval = 1000; // milliseconds
    bool enabled = true;
};

class Timer : public Component {
  public:
    void Create(Form& owner, const TimerDescription& description);
    Event OnTimer;

  private:
    friend class Form;
    UINT_PTR id_ = 0;
};

} // namespace forms
