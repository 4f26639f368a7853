// The local models as the pages reach them: the embedding model's one-time set-up dialog, the list
// of the three models with their state, and the folder each one's files go into by hand.
#include "commands/model_commands.h"

#include <filesystem>
#include <string>

#include "analytics/embedding/engine.h"
#include "base/logging.h"
#include "base/task_pool.h"
#include "commands/command_facts.h"
#include "commands/context_deps.h"
#include "commands/registry.h"
#include "commands/wings.h"
#include "models/archive_fetch.h"
#include "models/model_setup.h"
#include "settings/settings_file.h"
#include "voice_notes/inbox/inbox_commands.h"

namespace app_lib {

namespace {

namespace emb = analytics::phase1::embeddings;

std::string_view model_name(local_models::Kind kind) {
  switch (kind) {
    case local_models::Kind::Embedding: return "analysis model";
    case local_models::Kind::Entity: return "name-recognition model";
    case local_models::Kind::Speech: return "speech model";
  }
  return "model";
}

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

Res<LocalModels> local_models_status(const CommandContext& c) {
  return LocalModels{local_models::statuses(data_folder(c)),
                     storage::load_settings().model_setup_skipped.value_or(false)};
}

Res<void> skip_model_setup(const CommandContext&) {
  auto r = storage::update_settings([](AppSettings& s) { s.model_setup_skipped = true; });
  if (!r) return unexpected(std::move(r).error());
  return {};
}

// Made when missing, then shown in the file manager.
Res<void> reveal_model_folder(const CommandContext& c, std::string id) {
  for (local_models::Kind kind : local_models::kAll) {
    if (local_models::facts(kind).id != id) continue;
    const auto dir = local_models::model_dir(kind, data_folder(c));
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return unexpected(Error("Couldn't create the folder: " + ec.message()));
    return ipc::need(c.app.open_file_uri)(audio_notes::inbox::commands::file_uri(dir));
  }
  return unexpected(Error("There is no local model called " + id + "."));
}

}  // namespace

Error model_unavailable(local_models::Kind kind, const Error& raw, std::string_view tag) {
  log::warn("app_lib::local_models", "[{}] the {} is not available: {}", tag, model_name(kind), raw.to_string());
  const std::string name = "The " + std::string(model_name(kind));
  if (archive_fetch::is_not_configured(raw))
    return Error(name + " is not on this computer yet. Settings › Local models shows where to put its files.");
  return Error(name +
               " couldn't be prepared. Check the connection and the free disk space, then try again; "
               "Settings › Local models shows where to put its files by hand.");
}

void add_models_commands(CommandRegistry& reg) {
  reg.add<cmd::check_ai_model_cached>(check_ai_model_cached);
  reg.add<cmd::prepare_ai_model>(prepare_ai_model);
  reg.add<cmd::local_models_status>(local_models_status);
  reg.add<cmd::skip_model_setup>(skip_model_setup);
  reg.add<cmd::reveal_model_folder>(reveal_model_folder);
}

}  // namespace app_lib
