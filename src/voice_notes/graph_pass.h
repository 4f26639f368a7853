#pragma once
// The voice-note entity graph: the entities of each finished note go to the entity wiki's
// resolve-and-compile step, with a budget of three failed attempts per note. One task at a time;
// it always hands on to the enrichment pass when it ends.
#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.h"
#include "voice_notes/pass_deps.h"

namespace app_lib::audio_notes::graph {

inline constexpr int64_t kAttemptBudget = 3;

// Per note: {"stage":"graph","id":…,"phase":"start"|"done"}.
struct GraphProgress {
  std::string stage = "graph";
  int64_t id = 0;
  std::string phase;
};
constexpr auto json_record(GraphProgress*) {
  using json::field;
  using R = GraphProgress;
  return json::record<R>("GraphProgress", field("stage", &R::stage), field("id", &R::id), field("phase", &R::phase));
}
// At the end of every task: {"stage":"graph"}.
struct GraphEnd {
  std::string stage = "graph";
};
constexpr auto json_record(GraphEnd*) {
  return json::record<GraphEnd>("GraphEnd", json::field("stage", &GraphEnd::stage));
}

void emit_phase(const PassDeps& deps, int64_t id, std::string_view phase);

// Starts `compile_pending` on the runtime unless a graph task exists; returns at once.
void spawn_graph(const PassDeps& deps);

// The graph task. A note whose wiki step fails (other than the model being unreachable) or
// reports unresolved names or failed pages counts one attempt; after the third it is given up.
// An unreachable model ends the task without counting. On every path the flag is cleared, the
// end event sent and the enrichment pass started.
void compile_pending(const PassDeps& deps);

}  // namespace app_lib::audio_notes::graph
