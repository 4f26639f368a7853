#include "app/supervisor.h"

#include <algorithm>
#include <chrono>

#include "base/logging.h"

namespace app_lib::supervisor {

namespace {
constexpr std::string_view kTarget = "app_lib::supervisor";
}

void supervise(runtime::Runtime& rt, const std::string& name, const LoopFactory& body, const CancellationToken& token) {
  Clock& clock = rt.clock();
  std::uint64_t backoff = 1;
  std::uint32_t panics = 0;
  std::uint32_t cooldowns = 0;
  Clock::Instant window_start = clock.now();

  for (;;) {
    auto task = rt.spawn([&body](const CancellationToken& t) { body(t); },
                         runtime::TaskOptions{.name = name, .parent = token});
    auto ended = task.join();
    if (ended) {
      log::info(kTarget, "[supervisor:{}] exited normally", name);
      return;
    }
    const runtime::TaskError& e = ended.error();
    if (e.cancelled()) {
      log::warn(kTarget, "[supervisor:{}] task aborted: {}", name, e.message);
      return;
    }
    if (clock.now() - window_start >= std::chrono::seconds(kWindowSecs)) {
      panics = 0;
      window_start = clock.now();
    }
    ++panics;
    log::error(kTarget, "[supervisor:{}] panic #{}: task panicked: {}, restarting in {}s", name, panics, e.message,
               backoff);
    if (panics < kPanicBudget) {
      if (!clock.sleep_for(std::chrono::seconds(backoff), token)) return;
      backoff = std::min(backoff * 2, kMaxBackoffSecs);
      continue;
    }
    ++cooldowns;
    log::error(kTarget,
               "[supervisor:{}] exceeded limit of {} panics/hour — cooling down {}s, then resetting and retrying "
               "(cooldown #{})",
               name, kPanicBudget, kCooldownSecs, cooldowns);
    if (cooldowns > 2)
      log::error(kTarget,
                 "[supervisor:{}] PERSISTENT FAILURE: hit the panic budget {} times — almost certainly a deterministic "
                 "bug, not a transient storm; investigate '{}' (it keeps retrying every ~{}min but never stays up)",
                 name, cooldowns, name, 30);
    if (!clock.sleep_for(std::chrono::seconds(kCooldownSecs), token)) return;
    panics = 0;
    window_start = clock.now();
    backoff = 1;
  }
}

}  // namespace app_lib::supervisor
