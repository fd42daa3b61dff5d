#include "timer.h"

#include "form.h"

namespace forms {

void Timer::Create(Form& owner, const TimerDescription& description) {
    owner_ = &owner;
    if (description.enabled)
        owner.StartTimer(*this, description.interval);
}

} // namespace forms
