#pragma once
// What the passes after transcription share: sense (title, gist, entities, tasks) → entity graph
// → enrichment (memory briefs and a plan). Each pass is one task at a time by its own flag, and
// each hands on to the next when it ends.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "account/auth.h"
#include "analytics/db/mentions.h"
#include "analytics/llm/config.h"
#include "base/error.h"
#include "base/task_pool.h"
#include "sqlite/key_source.h"

namespace app_lib::audio_notes {

// What the entity wiki's resolve-and-compile step reports for one batch of mentions.
struct CompileReport {
  uint64_t names_to_resolve = 0;
  uint64_t names_resolved = 0;
  uint64_t pages_failed = 0;
  bool operator==(const CompileReport&) const = default;
};

// The entity wiki's step: resolves the names against the wiki and compiles the touched pages.
// `label` names the batch in its log lines. An error whose chain carries an LlmError other than
// the parse kind means the model could not be reached. `llm` carries the pass's cancellation.
using ResolveAndCompile = std::function<Res<CompileReport>(
    const std::filesystem::path& data_dir, const std::vector<analytics_db::MentionContext>& mentions,
    const std::string& label, const analytics::llm::config::LlmConfig& config, const auth::Context& llm)>;

struct PassDeps {
  std::filesystem::path data_dir;
  sqlite::KeySource keys;
  // Sends an event to every window; a failure to send is ignored.
  std::function<void(std::string_view event, const std::string& payload)> emit;
  runtime::Runtime* rt = nullptr;  // the global runtime when null
  auth::Context llm{};
  // True while the pass's task exists; the only guard of each pass.
  std::shared_ptr<std::atomic<bool>> sense_running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> graph_running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> enrich_running = std::make_shared<std::atomic<bool>>(false);
  // Set after each note the sense pass stores: the voice-note entity index must be rebuilt.
  std::shared_ptr<std::atomic<bool>> notes_dirty = std::make_shared<std::atomic<bool>>(false);
  // Empty until the entity wiki provides it: the graph task then compiles nothing and the notes
  // stay candidates.
  ResolveAndCompile resolve_and_compile;

  runtime::Runtime& runtime() const { return rt ? *rt : runtime::global(); }
  void send(std::string_view event, const std::string& payload) const {
    if (emit) emit(event, payload);
  }
};

// Starts `pass` as a task unless `running` is set (the pass clears it when it ends). The task's
// model calls stop with it: a shutdown of the runtime cancels them and the flag comes down.
template <class Pass>
void spawn_pass(const PassDeps& deps, const std::shared_ptr<std::atomic<bool>>& running, const char* name, Pass pass) {
  if (running->exchange(true, std::memory_order_acq_rel)) return;
  deps.runtime()
      .spawn(
          [deps, running, pass](const CancellationToken& token) {
            PassDeps own = deps;
            own.llm.net.cancel = token;
            try {
              pass(own);
            } catch (...) {
              running->store(false, std::memory_order_release);
              throw;
            }
          },
          runtime::TaskOptions{.name = name})
      .detach();
}

}  // namespace app_lib::audio_notes
