#include "analytics/ner/entity_extractor.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "analytics/db/entities.h"
#include "analytics/llm/chat_stream.h"
#include "analytics/ner/recogniser.h"
#include "base/logging.h"
#include "base/text_util.h"

namespace app_lib::entity_extractor {

namespace {

using json::Array;
using json::Object;
using json::Value;
namespace llm = analytics::llm;
namespace chat_stream = llm::chat_stream;

constexpr std::string_view kTarget = "app_lib::entity_extractor";

std::string type_list() {
  std::string out;
  for (std::string_view t : ner::kLabels) {
    if (!out.empty()) out += " | ";
    out += t;
  }
  return out;
}

std::string system_prompt() {
  return fmt::format(
      "You extract named entities from OCR text captured from the user's screen.\n"
      "Call the emit_entities tool exactly once.\n"
      "Return at most {} entities in total.\n"
      "Write each name in its short canonical form (1-5 words), keeping its letters and case as they appear on "
      "the screen.\n"
      "Each type must be one of: {}.\n"
      "Skip generic words, UI labels, code keywords and dates.\n"
      "Skip duplicates and near-duplicates.\n"
      "When the text holds no named entity, call emit_entities with an empty entities array.",
      kMaxEntities, type_list());
}

Value forced_choice() { return Object{{"type", "function"}, {"function", Object{{"name", "emit_entities"}}}}; }

Value tool() {
  Array types;
  for (std::string_view t : ner::kLabels) types.emplace_back(t);
  Value item = Object{
      {"type", "object"},
      {"properties",
       Object{{"name", Object{{"type", "string"}, {"description", "Short canonical entity name, 1-5 words."}}},
              {"type", Object{{"type", "string"}, {"enum", std::move(types)}}}}},
      {"required", Array{"name", "type"}},
      {"additionalProperties", false}};
  Value params = Object{
      {"type", "object"},
      {"properties",
       Object{{"entities", Object{{"type", "array"}, {"maxItems", kMaxEntities}, {"items", std::move(item)}}}}},
      {"required", Array{"entities"}},
      {"additionalProperties", false}};
  return Object{{"type", "function"},
                {"function", Object{{"name", "emit_entities"},
                                    {"description", "Return named entities found in OCR text."},
                                    {"parameters", std::move(params)}}}};
}

Value match_json(sqlite::Connection* wiki, const std::string& name) {
  if (!wiki) return Object{{"found", false}};
  auto hit = analytics_db::find_entity_by_name_fuzzy(*wiki, name, 0);
  if (!hit) {
    const std::string err = hit.error().to_string();
    log::warn(kTarget, "match_entity_json failed for '{}': {}", name, err);
    return Object{{"found", false}, {"error", err}};
  }
  if (!*hit) return Object{{"found", false}};
  const auto& row = (*hit)->row;
  Array aliases;
  for (const auto& a : row.aliases) aliases.emplace_back(a);
  return Object{{"found", true},
                {"canonical_name", row.canonical_name},
                {"entity_type", row.entity_type},
                {"aliases", std::move(aliases)},
                {"definition", row.definition},
                {"sources_count", row.sources_count},
                {"last_updated_unix", row.last_updated}};
}

// The tool call's arguments delta of one event, when the event has one.
const Value* arguments_delta(const Value& event) {
  const Value* choices = event.find("choices");
  if (!choices || !choices->is_array() || choices->get_array().empty()) return nullptr;
  const Value* delta = choices->get_array()[0].find("delta");
  const Value* calls = delta ? delta->find("tool_calls") : nullptr;
  if (!calls || !calls->is_array() || calls->get_array().empty()) return nullptr;
  const Value* function = calls->get_array()[0].find("function");
  const Value* args = function ? function->find("arguments") : nullptr;
  return args && args->is_string() ? args : nullptr;
}

}  // namespace

Value build_body(const llm::config::LlmConfig& cfg, std::string_view ocr_text, const CallOptions& options) {
  Array messages{Object{{"role", "system"}, {"content", system_prompt()}},
                 Object{{"role", "user"}, {"content", "OCR text:\n" + std::string(ocr_text)}}};
  if (cfg.proxied())
    return Object{{"feature", "entity_agent"},
                  {"mode", "tool"},
                  {"messages", std::move(messages)},
                  {"tools", Array{tool()}},
                  {"temperature", options.temperature},
                  {"max_tokens", options.max_tokens},
                  {"extra", Object{{"stream", true}, {"tool_choice", forced_choice()}}}};
  return Object{{"model", cfg.byok()->model},
                {"messages", std::move(messages)},
                {"stream", true},
                {"temperature", options.temperature},
                {"max_tokens", std::max<std::uint32_t>(options.max_tokens, 6000)},
                {"tools", Array{tool()}},
                {"tool_choice", forced_choice()}};
}

std::vector<Value> IncrementalEntitiesParser::feed(std::string_view text) {
  std::vector<Value> out;
  if (!started) {
    const std::size_t key = text.find("\"entities\"");
    if (key == std::string_view::npos) return out;
    const std::size_t bracket = text.find('[', key + 10);
    if (bracket == std::string_view::npos) return out;
    started = true;
    pos = bracket + 1;
  }
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (escape) {
      escape = false;
      continue;
    }
    if (in_string) {
      if (c == '"')
        in_string = false;
      else if (c == '\\')
        escape = true;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      if (!obj_open) {
        obj_open = true;
        obj_start = pos;
      }
      ++depth;
    } else if (c == '}') {
      const std::uint32_t before = depth;
      if (depth > 0) --depth;
      if (before <= 1 && obj_open) {
        obj_open = false;
        const std::string_view object = text.substr(obj_start, pos + 1 - obj_start);
        auto v = json::parse_value(object);
        if (v)
          out.push_back(std::move(*v));
        else
          log::warn(kTarget, "entity_extractor: failed to parse object '{}': {}", object, v.error().text());
      }
    } else if (c == ']' && depth == 0) {
      break;  // the array has ended
    }
  }
  return out;
}

void emit_entity(const Send& send, sqlite::Connection* wiki, const Value& entity, std::set<std::string>& sent) {
  const Value* n = entity.find("name");
  const std::string name(n && n->is_string() ? text_util::trim_unicode(n->get_string()) : std::string_view());
  if (name.empty()) return;
  if (!sent.insert(text_util::to_lower_unicode(name)).second) return;
  const Value* t = entity.find("type");
  std::string type(text_util::trim_unicode(t && t->is_string() ? std::string_view(t->get_string()) : "concept"));
  if (std::find(ner::kLabels.begin(), ner::kLabels.end(), type) == ner::kLabels.end()) {
    log::warn(kTarget, "entity_extractor: unsupported entity type '{}'", type);
    type = "concept";
  }
  send(Object{{"type", "entity"},
              {"entity", Object{{"name", name}, {"type", type}, {"match", match_json(wiki, name)}}}});
}

std::string map_entity_llm_error(const llm::LlmError& e) {
  if (const auto* t = e.get_if<llm::LlmError::Transient>(); t && t->status == 429)
    return "limit_exceeded:Too many requests. Please try again later.";
  return e.to_string();
}

Result<void, std::string> extract_entities(const Send& send, std::string_view ocr_text, const Deps& deps) {
  if (text_util::trim_unicode(ocr_text).size() < kMinTextBytes) {
    send(Object{{"type", "done"}});
    return {};
  }
  auto cfg = llm::config::LlmConfig::resolve(deps.ctx);
  if (!cfg) return unexpected(map_entity_llm_error(cfg.error()));
  const std::string body = json::to_text(build_body(*cfg, ocr_text));

  std::optional<sqlite::Connection> wiki;
  bool wiki_tried = false;
  auto open_wiki = [&]() -> sqlite::Connection* {
    // Opened once the reply is streaming, as the request went through.
    if (!wiki_tried) {
      wiki_tried = true;
      if (deps.open_wiki) {
        auto conn = deps.open_wiki();
        if (conn)
          wiki.emplace(std::move(*conn));
        else
          log::warn(kTarget, "entity_extractor: wiki connection unavailable: {}", conn.error().to_string());
      }
    }
    return wiki ? &*wiki : nullptr;
  };

  std::string arguments;
  IncrementalEntitiesParser parser;
  std::set<std::string> sent;
  auto on_line = [&](std::string_view line) -> Result<chat_stream::Next, std::string> {
    const std::string_view payload = chat_stream::data_payload(line);
    if (payload.empty()) return chat_stream::Next::Continue;
    if (payload == "[DONE]") return chat_stream::Next::Stop;
    auto event = json::parse_value(payload);
    if (!event) {
      log::warn(kTarget, "entity_extractor: invalid SSE JSON: {}; data: {}", event.error().text(), payload);
      return chat_stream::Next::Continue;
    }
    if (const Value* err = event->find("error")) return unexpected("LLM stream error: " + json::to_text(*err));
    const Value* delta = arguments_delta(*event);
    if (!delta) return chat_stream::Next::Continue;
    if (arguments.size() + delta->get_string().size() > chat_stream::kMaxArgumentBytes)
      return unexpected(fmt::format("LLM tool arguments longer than {} bytes", chat_stream::kMaxArgumentBytes));
    arguments += delta->get_string();
    sqlite::Connection* conn = open_wiki();
    for (const Value& entity : parser.feed(arguments)) emit_entity(send, conn, entity, sent);
    return chat_stream::Next::Continue;
  };
  auto r = chat_stream::post(*cfg, body, kTimeout, deps.ctx.net, on_line);
  if (!r) return r;
  send(Object{{"type", "done"}});
  return {};
}

}  // namespace app_lib::entity_extractor
