#pragma once
#include "base/cancel.h"
#include "base/clock.h"

namespace app_lib::runtime {

// Ticks every `period` on a clock, the first tick after `first_delay`. A late tick is not caught
// up: the next one comes a full period after it.
class Interval {
 public:
  Interval(Clock& clock, Clock::Duration period, Clock::Duration first_delay = Clock::Duration::zero());
  // Waits for the next tick; false when cancelled first.
  bool tick(const CancellationToken& token = CancellationToken::none());

 private:
  Clock* clock_;
  Clock::Duration period_;
  Clock::Instant next_;
};

}  // namespace app_lib::runtime
