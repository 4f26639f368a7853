// Entity recognition on the captured screen (the language model's streamed entities, the local
// model's ranked list, both tied to the user's entity wiki) and the entity agent.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analytics/ner/entity_extractor.h"
#include "analytics/ner/entity_extractor_local.h"
#include "analytics/ner/instance.h"
#include "analytics/ner/runner.h"
#include "base/logging.h"
#include "base/text_util.h"
#include "commands/command_facts.h"
#include "commands/context_deps.h"
#include "commands/model_commands.h"
#include "commands/registry.h"
#include "commands/wings.h"
#include "mcp/entity_agent.h"

namespace app_lib {

namespace {

using entity_extractor_local::LocalEntity;

// What the entities window shows for a failed extraction: what happened and what to do. The
// service's own reply (a status line and a JSON body) is for the log.
std::string extraction_failure_words(const std::string& raw) {
  if (raw.starts_with("limit_exceeded:")) return raw;  // the page's own form
  constexpr std::string_view kStatus = "LLM stream failed ";
  if (raw.starts_with(kStatus)) {
    const std::string_view code = std::string_view(raw).substr(kStatus.size(), 3);
    if (code == "401" || code == "403")
      return "The language model didn't accept the sign-in. Sign in again, or check the API key of your own "
             "endpoint in Settings.";
    if (code == "404")
      return "The language model service didn't find what was asked for. Check the address and the model of your "
             "own endpoint in Settings, or try again later.";
    if (code.starts_with('5')) return "The language model service has a problem right now. Try again in a few minutes.";
    return "The language model refused the request. Try again later.";
  }
  if (raw.starts_with("BYOK is not fully configured") || raw.starts_with("Not authenticated"))
    return "Finding names with the language model needs you to sign in, or your own endpoint in Settings.";
  if (raw.starts_with("LLM stream error") || raw.starts_with("LLM tool arguments"))
    return "The language model's answer couldn't be read. Try again.";
  return "The language model couldn't be reached. Check the connection and try again.";
}

// Entities stream to the page's channel as the model writes them; quitting stops the request.
Res<void> extract_entities(const CommandContext& c, ipc::ChannelSender channel, std::string ocr_text) {
  entity_extractor::Deps deps;
  deps.ctx.secrets = &secret_deps(c);
  deps.ctx.net.cancel = runtime::global().token();
  deps.open_wiki = analytics_opener(c);
  auto r = entity_extractor::extract_entities([&channel](const json::Value& m) { (void)channel.send(m); }, ocr_text,
                                              deps);
  if (!r) {
    log::warn("app_lib::entity_extractor", "[entities] extraction failed: {}", r.error());
    return unexpected(Error(extraction_failure_words(r.error())));
  }
  return {};
}

// The model is prepared on first use (download progress goes to every window); recognition and
// the wiki lookups run on the blocking pool.
Res<std::vector<LocalEntity>> extract_entities_local(const CommandContext& c, std::string ocr_text, bool known_only,
                                                     std::vector<std::string> types) {
  if (text_util::trim_unicode(ocr_text).empty()) return std::vector<LocalEntity>{};
  const std::filesystem::path data_dir = data_folder(c);
  auto model = ner::instance::get_or_init(model_download_deps(c), data_dir);
  if (!model) return unexpected(model_unavailable(local_models::Kind::Entity, model.error(), "notice"));
  auto job = [model = *model, text = std::move(ocr_text), known_only, types = std::move(types),
              open = analytics_opener(c)]() -> Res<std::vector<LocalEntity>> {
    const auto spans = ner::runner::run_ner_long(*model, text);
    if (spans.empty()) return std::vector<LocalEntity>{};
    auto conn = open();
    if (!conn) {
      log::warn("app_lib::entity_extractor_local", "[notice] wiki conn unavailable, all spans unknown: {}",
                conn.error().to_string());
      return entity_extractor_local::pick(entity_extractor_local::resolve(spans, nullptr, known_only, types));
    }
    return entity_extractor_local::pick(entity_extractor_local::resolve(spans, &*conn, known_only, types));
  };
  auto r = on_blocking_pool(std::move(job), "extract_entities_local");
  if (!r) return unexpected(Error(fmt::format("NER task join error: {}", r.error().to_string())));
  return r;
}

// Tool calls run in-process on the data folder's analytics.db; quitting stops the request.
Res<void> ask_entity_agent(const CommandContext& c, ipc::ChannelSender channel,
                           std::optional<json::Value> selected_entity, std::vector<json::Value> detected_entities,
                           std::string user_question, std::string ocr_text) {
  entity_agent::Deps deps;
  deps.ctx.secrets = &secret_deps(c);
  deps.ctx.net.cancel = runtime::global().token();
  deps.tools = mcp_server::ToolEnv{data_folder(c), db_keys(c)};
  entity_agent::Question q{std::move(selected_entity), std::move(detected_entities), std::move(user_question),
                           std::move(ocr_text)};
  auto r = entity_agent::run([&channel](const json::Value& m) { (void)channel.send(m); }, q, deps);
  if (!r) return unexpected(Error(std::move(r).error()));
  return {};
}

}  // namespace

void add_entity_commands(CommandRegistry& reg) {
  reg.add<cmd::ask_entity_agent>(ask_entity_agent);
  reg.add<cmd::extract_entities>(extract_entities);
  reg.add<cmd::extract_entities_local>(extract_entities_local);
}

}  // namespace app_lib
