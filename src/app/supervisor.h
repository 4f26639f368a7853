#pragma once
// Runs a background loop as its own task and restarts it after a panic, with a growing pause and
// a long cool-down when it keeps failing. A loop that returns or is cancelled is not restarted.
//
//   runtime.spawn([&](const CancellationToken& t) {
//     supervisor::supervise(runtime, "worker", [deps](const CancellationToken& lt) { run_worker(deps, lt); });
//   });
#include <cstdint>
#include <functional>
#include <string>

#include "base/cancel.h"
#include "base/runtime.h"

namespace app_lib::supervisor {

inline constexpr std::int64_t kWindowSecs = 3600;
inline constexpr std::uint32_t kPanicBudget = 10;
inline constexpr std::uint64_t kMaxBackoffSecs = 60;
inline constexpr std::int64_t kCooldownSecs = 1800;

// Makes a fresh loop body at every (re)start; the body gets the loop task's token.
using LoopFactory = std::function<void(const CancellationToken&)>;

// Runs until the loop ends normally or is cancelled (also when `token` is cancelled), otherwise
// forever. Waits on the runtime's clock.
void supervise(runtime::Runtime& rt, const std::string& name, const LoopFactory& body,
               const CancellationToken& token = CancellationToken::none());

}  // namespace app_lib::supervisor
