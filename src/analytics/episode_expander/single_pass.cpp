#include "analytics/episode_expander/single_pass.h"

#include <algorithm>
#include <chrono>

#include "analytics/episode_expander/prompts.h"
#include "base/logging.h"
#include "base/text_util.h"

namespace app_lib::analytics::episode_expander::single_pass {

namespace {

bool blank_text(const json::Value* v) {
  return !v || !v->is_string() || text_util::trim_unicode(v->get_string()).empty();
}

}  // namespace

std::string search_query(const AnchorBrief& brief) {
  return std::string(text_util::trim_unicode(text_util::utf8_lossy(brief.label))) + " " +
         std::string(text_util::trim_unicode(text_util::utf8_lossy(brief.summary)));
}

std::string fragment(const index::OcrIndexEntry& entry) {
  const std::string datetime = text_util::utf8_lossy(entry.datetime);
  const auto t = datetime.find('T');
  const std::string_view time = text_util::first_chars(
      t == std::string::npos ? std::string_view(datetime) : std::string_view(datetime).substr(t + 1), 8);
  const std::string ocr = text_util::utf8_lossy(entry.ocr_text);
  std::string text(text_util::first_chars(text_util::trim_unicode(ocr), kFragmentChars));
  std::replace(text.begin(), text.end(), '\n', ' ');
  return fmt::format("[{}] {} | {}\n{}", time, entry.app, entry.window_title, text);
}

std::string join_fragments(const std::vector<index::Hit>& hits) {
  std::string out;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (i) out += "\n\n---\n\n";
    out += fragment(*hits[i].entry);
  }
  return out;
}

json::Value normalize(json::Value reply) {
  if (!reply.is_object()) return json::Value(json::Object{});
  if (blank_text(reply.find("title")) || blank_text(reply.find("gist"))) return json::Value(json::Object{});
  json::Object& o = reply.get_object();
  for (std::string_view key : {"what_done", "entities", "open_questions"}) {
    const json::Value* v = o.find(key);
    if (!v || !v->is_array()) o.insert_or_assign(std::string(key), json::Value(json::Array{}));
  }
  json::Array kept;
  for (auto& e : o.find("entities")->get_array()) {
    if (kept.size() == kMaxEntities) break;
    if (!e.is_object()) continue;
    const json::Value* name = e.find("name");
    const json::Value* note = e.find("note");
    if (name && name->is_string() && note && note->is_string()) kept.push_back(std::move(e));
  }
  o.insert_or_assign("entities", json::Value(std::move(kept)));
  return reply;
}

llm::LlmCallOptions call_options() {
  llm::LlmCallOptions o = llm::options_with(0.3f, 3000);
  return o;
}

Res<json::Value> run(const llm::config::LlmConfig& config, const AnchorBrief& brief, const index::OcrIndex& index,
                     const auth::Context& ctx) {
  auto hits = index.search(search_query(brief), kTopK);
  if (!hits) return unexpected(std::move(hits).error());
  const std::string user = prompts::build_single_pass_user(brief.label, brief.summary, brief.date, brief.hour,
                                                           brief.apps, brief.duration_min, join_fragments(*hits));
  log::info(kLogTarget, "[episode_expander::single_pass] {} h={:02} \u00ab{}\u00bb \u2014 {} OCR fragment(s)",
            brief.date, brief.hour, brief.label, hits->size());
  auto reply = llm::api::call_json(config, "expander", prompts::single_pass_system(), user, call_options(), ctx);
  if (!reply) return unexpected(Error(reply.error(), reply.error().to_string()));
  return normalize(std::move(*reply));
}

}  // namespace app_lib::analytics::episode_expander::single_pass
