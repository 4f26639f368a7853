// The embedding model's set-up as the pages' one-time dialog reaches it.
#include <filesystem>
#include <string>

#include "analytics/embedding/engine.h"
#include "base/task_pool.h"
#include "commands/command_facts.h"
#include "commands/context_deps.h"
#include "commands/registry.h"
#include "commands/wings.h"
#include "models/model_setup.h"

namespace app_lib {

namespace {

namespace emb = analytics::phase1::embeddings;

Res<bool> check_ai_model_cached(const CommandContext& c) {
  return model_setup::is_model_cached(model_setup::model_dir(data_folder(c)));
}

// Progress goes to every window; quitting stops the download at its next piece.
Res<void> prepare_ai_model(const CommandContext& c) {
  model_setup::Deps deps;
  deps.io.emit = [emit = page_emit(c)](std::string_view event, const std::string& payload) {
    emit("", std::string(event), payload);
  };
  deps.io.net.cancel = runtime::global().token();
  deps.load_check = [](const std::filesystem::path& cache, const CancellationToken& cancel) -> Res<void> {
    auto engine = emb::EmbeddingEngine::create(cache, {.cancel = cancel});
    if (!engine) return unexpected(std::move(engine).error());
    return {};
  };
  return model_setup::prepare(deps, data_folder(c));
}

}  // namespace

void add_models_commands(CommandRegistry& reg) {
  reg.add<cmd::check_ai_model_cached>(check_ai_model_cached);
  reg.add<cmd::prepare_ai_model>(prepare_ai_model);
}

}  // namespace app_lib
