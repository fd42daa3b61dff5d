/*
 * Starts a timer on its owner form if the description enables it.
 */
#include "timer.h"

#include "form.h"

namespace forms {

void Timer::Create(Form& owner, const TimerDescription& description) {
    if (description.enabled)
        owner.StartTimer(*this, description.interval);
}

} // namespace forms
