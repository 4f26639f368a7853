#include "base/interval.h"

#include <stdexcept>

namespace app_lib::runtime {

Interval::Interval(Clock& clock, Clock::Duration period, Clock::Duration first_delay)
    : clock_(&clock), period_(period), next_(clock.deadline_in(first_delay)) {
  if (period <= Clock::Duration::zero()) throw std::invalid_argument("interval period must be positive");
}

bool Interval::tick(const CancellationToken& token) {
  if (!clock_->sleep_until(next_, token)) return false;
  Clock::Instant now = clock_->now();
  next_ += period_;
  if (next_ <= now) next_ = now + period_;
  return true;
}

}  // namespace app_lib::runtime
