#pragma once
// The retry loop of language-model calls: transient failures are retried with doubling pauses up
// to a cap; any other error ends the loop at once.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "analytics/llm/llm_error.h"
#include "base/cancel.h"
#include "base/clock.h"
#include "base/logging.h"
#include "base/result.h"

namespace app_lib::analytics::llm {

struct RetryPolicy {
  std::chrono::milliseconds initial_delay{1000};  // the first pause
  std::chrono::milliseconds max_delay{16000};     // the cap of the pause
  std::uint32_t max_attempts = 5;                 // the first attempt included
};

}  // namespace app_lib::analytics::llm

namespace app_lib::analytics::llm::retry {

inline constexpr std::string_view kLogTarget = "app_lib::analytics::llm::retry";

// Runs `attempt` until it succeeds, fails with a non-transient error, or `max_attempts` are used;
// pauses on `clock` between attempts (a cancelled token throws TaskCancelled). With no attempt
// allowed: Transient "all attempts exhausted".
template <class T>
Result<T, LlmError> run(const RetryPolicy& policy, Clock& clock, const CancellationToken& cancel,
                        const std::function<Result<T, LlmError>()>& attempt) {
  auto delay = std::chrono::duration_cast<Clock::Duration>(policy.initial_delay);
  const auto max_delay = std::chrono::duration_cast<Clock::Duration>(policy.max_delay);
  std::optional<LlmError> last;
  for (std::uint32_t n = 1; n <= policy.max_attempts; ++n) {
    auto r = attempt();
    if (r) return r;
    if (!r.error().template is<LlmError::Transient>()) return r;
    last = r.error();
    if (n == policy.max_attempts) break;
    log::warn(kLogTarget, "[llm] transient error (attempt {}/{}): {}; sleeping {}s", n, policy.max_attempts,
              last->to_string(), std::chrono::duration_cast<std::chrono::seconds>(delay).count());
    if (!clock.sleep_for(delay, cancel)) throw TaskCancelled();
    delay = std::min(delay * 2, max_delay);
  }
  if (last) return unexpected(std::move(*last));
  return unexpected(LlmError::transient(std::nullopt, "all attempts exhausted"));
}

}  // namespace app_lib::analytics::llm::retry
