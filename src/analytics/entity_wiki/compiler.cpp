#include "analytics/entity_wiki/compiler.h"

#include <limits>

#include "analytics/db/analytics_db.h"
#include "analytics/entity_wiki/episode_ref.h"
#include "analytics/llm/api.h"
#include "analytics/llm/reply_text.h"
#include "base/clock.h"
#include "base/logging.h"
#include "base/text_util.h"
#include "json/json.h"
#include "json/json_io.h"
#include "sqlite/savepoint.h"

namespace app_lib::analytics::entity_wiki {

void PermitPool::acquire() {
  IdleScope idle;
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return free_ > 0; });
  --free_;
}

void PermitPool::release() {
  {
    std::lock_guard lk(mu_);
    ++free_;
  }
  cv_.notify_one();
}

namespace compiler {

namespace {

std::string_view trim(std::string_view s) { return text_util::trim_unicode(s); }

json::Value message(std::string_view role, std::string_view content) {
  return json::Value(json::Object{{"content", json::Value(content)}, {"role", json::Value(role)}});
}

llm::LlmCallOptions compiler_options() {
  llm::LlmCallOptions o = llm::options_with(0.1f, 6000);
  return o;
}

std::optional<json::Array> json_array(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v || !v->is_array()) return std::nullopt;
  return std::move(v->get_array());
}

bool incremental(const std::optional<analytics_db::EntityRow>& row) {
  return row && !trim(row->definition).empty() && row->sources_count != 0;
}

// The page columns a compile reads and writes; aliases are not part of the page.
bool same_page(const analytics_db::EntityRow& a, const analytics_db::EntityRow& b) {
  return a.canonical_name == b.canonical_name && a.entity_type == b.entity_type && a.sources_count == b.sources_count &&
         a.last_updated == b.last_updated && a.definition == b.definition && a.key_facts_json == b.key_facts_json &&
         a.related_json == b.related_json && a.open_questions_json == b.open_questions_json &&
         a.contradictions_json == b.contradictions_json;
}

struct Page {
  std::string definition;
  json::Value args;
};

Res<Page> read_reply(const llm::ToolCallResult& reply) {
  if (reply.tool_calls.empty()) return unexpected(Error("LLM did not return the required final_entity_page tool_call"));
  const auto& call = reply.tool_calls.front();
  if (call.function.name != "final_entity_page")
    return unexpected(
        Error(fmt::format("LLM returned an unexpected tool '{}' instead of final_entity_page", call.function.name)));
  const std::string& text = call.function.arguments;
  if (text.find_first_not_of(" \t\n\r") == std::string::npos)
    return unexpected(Error("final_entity_page arguments are empty"));
  json::Reader reader(text);
  json::Value args;
  if (!reader.read_value(args))
    return unexpected(Error(fmt::format("final_entity_page arguments are invalid JSON: {}", reader.error().text())));
  const json::Value* def = args.is_object() ? args.find("definition") : nullptr;
  if (!def || !def->is_string() || trim(def->get_string()).empty())
    return unexpected(Error("final_entity_page.definition is empty"));
  Page page{llm::reply_text(trim(def->get_string()), llm::kMaxSummaryChars), json::Value()};
  for (const char* m : {"key_facts", "related_entities", "open_questions", "contradictions"})
    if (auto r = require_array_field(args, m); !r) return unexpected(std::move(r).error());
  // Facts, names and questions are stored and shown as they come: bounded here.
  llm::bound_reply_value(args, llm::kMaxSummaryChars);
  page.args = std::move(args);
  return page;
}

}  // namespace

Res<void> require_array_field(const json::Value& args, std::string_view member) {
  const json::Value* v = args.is_object() ? args.find(member) : nullptr;
  if (!v) return unexpected(Error(fmt::format("final_entity_page.{} is missing", member)));
  if (!v->is_array()) return unexpected(Error(fmt::format("final_entity_page.{} must be an array", member)));
  return {};
}

void filter_related_by_whitelist(json::Value& args, const std::set<std::string>& whitelist) {
  if (!args.is_object()) return;
  json::Value* related = args.get_object().find("related_entities");
  if (!related || !related->is_array()) return;
  json::Array kept;
  for (auto& item : related->get_array()) {
    const json::Value* name = item.is_object() ? item.find("name") : nullptr;
    if (name && name->is_string() && whitelist.count(std::string(trim(name->get_string()))))
      kept.push_back(std::move(item));
  }
  *related = json::Value(std::move(kept));
}

std::string render_existing_summary(const analytics_db::EntityRow& row) {
  std::string out;
  if (!row.definition.empty()) out += "## What it is\n" + row.definition + "\n\n";
  auto section = [&](std::string_view heading, std::string_view text, std::string_view member) {
    auto items = json_array(text);
    if (!items || items->empty()) return;
    out += std::string(heading) + "\n";
    for (const auto& it : *items) {
      const json::Value* v = it.is_object() ? it.find(member) : nullptr;
      if (v && v->is_string()) out += "- " + v->get_string() + "\n";
    }
    out += "\n";
  };
  section("## Key facts (previous version)", row.key_facts_json, "text");
  section("## Related entities (previous version)", row.related_json, "name");
  return out;
}

std::set<std::string> build_allowed_related(sqlite::Connection& conn, std::string_view canonical_name,
                                            const std::vector<analytics_db::MentionContext>& mentions,
                                            const analytics_db::EntityRow* row) {
  std::set<std::string> refs;
  for (const auto& m : mentions) refs.insert(m.episode_ref);
  std::set<std::string> out;
  for (const auto& ref : refs) {
    auto parsed = parse_episode_ref(ref);
    if (!parsed) continue;
    auto st = conn.prepare(
        "SELECT entities_json FROM episode_expansions WHERE date = ?1 AND hour = ?2 AND anchor_rank = ?3");
    if (!st || !st->bind_all(parsed->date, int64_t{parsed->hour}, parsed->anchor_rank)) continue;
    auto step = st->step();
    if (!step || !*step || st->is_null(0)) continue;
    auto items = json_array(st->column_text(0));
    if (!items) continue;
    for (const auto& it : *items) {
      const json::Value* name = it.is_object() ? it.find("name") : nullptr;
      if (!name || !name->is_string()) continue;
      auto found = analytics_db::find_entity_by_name_fuzzy(conn, name->get_string(), 0);
      if (found && *found) out.insert((*found)->row.canonical_name);
    }
  }
  if (row) {
    if (auto items = json_array(row->related_json))
      for (const auto& it : *items) {
        const json::Value* name = it.is_object() ? it.find("name") : nullptr;
        if (name && name->is_string()) out.insert(std::string(trim(name->get_string())));
      }
  }
  out.erase(std::string(canonical_name));
  return out;
}

const std::string& system_prompt() {
  static const std::string text =
      "You assemble or update the page for one vault entity. You are given:\n"
      "1. The entity's name and type.\n"
      "2. Optionally, the page's current content. It must be UPDATED with the new mentions taken into account, "
      "not rebuilt from scratch.\n"
      "3. The new mentions of the entity in episode notes: per episode its id, title, gist, what_done and the note "
      "about this entity. When updating, they show what appeared AFTER the last build; on the first build they are "
      "the initial set.\n"
      "4. A whitelist of names that may be used in related_entities.\n"
      "\n"
      "Assemble or update the final page: definition; key_facts, each with an episode_ref to its source episode; "
      "related_entities, only from the whitelist; open_questions; contradictions.\n"
      "\n"
      "RULES:\n"
      "1. definition: concise, 1-3 sentences. Keep its wording when the new mentions do not contradict it; rewrite "
      "it when they contradict or substantially refine it. Do not keep an outdated definition out of fear of losing "
      "the old one.\n"
      "2. key_facts: 3-10 items. When updating, keep the relevant facts from the current page and add new ones from "
      "the mentions shown. No near-duplicates: a new observation that confirms a fact keeps one fact. Every fact is "
      "tied to an episode_ref.\n"
      "3. related_entities: names EXCLUSIVELY from the whitelist. A name not in the list must not be included. "
      "note = one sentence about the role.\n"
      "4. open_questions: 0-5 short items that remain open for this entity.\n"
      "5. contradictions: 0-3 items, when episodes contain contradictory facts (for example, episode ep0 used one "
      "network client library and episode ep4 another). Usually empty.\n"
      "6. When only a few mentions are shown (the first build shows up to 6 fresh ones), build from what is shown "
      "and do not invent facts that are not in the data.\n";
  return text;
}

Res<void> compile_entity(const CompileInput& in) {
  const std::string& name = in.canonical_name;

  auto conn = analytics_db::open_db(in.deps.data_dir, in.deps.key_source());
  if (!conn) return unexpected(std::move(conn).error());
  std::optional<analytics_db::EntityRow> row;
  {
    auto found = analytics_db::find_entity_by_name_fuzzy(*conn, name, 0);
    if (!found) return unexpected(std::move(found).error());
    if (*found) row = std::move((*found)->row);
  }
  const bool incr = incremental(row);
  std::optional<int64_t> since;
  if (incr) since = row->last_updated;
  auto mentions = analytics_db::load_recent_mentions_for_canonical(*conn, name, in.aliases, since, kMentionLimit);
  if (!mentions) return unexpected(std::move(mentions).error());
  if (mentions->empty()) {
    if (!incr) log::warn(kLogTarget, "[entity_wiki/compiler] '{}': stub page and no mentions, skip", name);
    return {};
  }
  std::optional<std::string> summary;
  if (row && row->has_content()) summary = render_existing_summary(*row);
  const auto whitelist = build_allowed_related(*conn, name, *mentions, row ? &*row : nullptr);
  const std::string user = prompts::build_compiler_user(name, in.entity_type, summary, *mentions, whitelist);

  const std::vector<json::Value> messages = {message("system", system_prompt()), message("user", user)};
  auto reply = llm::api::chat_with_tools(in.config, "entity_wiki_compile", messages, tools::compiler_tools(),
                                         std::string("final_entity_page"), compiler_options(), in.deps.llm);
  if (!reply) return unexpected(Error(reply.error(), reply.error().to_string()));
  auto page = read_reply(*reply);
  if (!page) return unexpected(std::move(page).error());
  filter_related_by_whitelist(page->args, whitelist);

  std::set<std::string> refs;
  for (const auto& m : *mentions) refs.insert(m.episode_ref);
  const uint64_t added = refs.size();
  uint64_t sources = incr ? uint64_t{row->sources_count} + added : added;
  sources = std::min<uint64_t>(sources, std::numeric_limits<uint32_t>::max());

  analytics_db::EntityRow out;
  out.canonical_name = name;
  out.entity_type = in.entity_type;
  out.sources_count = static_cast<uint32_t>(sources);
  out.last_updated = in.deps.now_unix();
  out.definition = page->definition;
  const auto& args = page->args;
  out.key_facts_json = json::to_text(*args.find("key_facts"));
  out.related_json = json::to_text(*args.find("related_entities"));
  out.open_questions_json = json::to_text(*args.find("open_questions"));
  out.contradictions_json = json::to_text(*args.find("contradictions"));

  // The row is read again under the write lock: a page written since this compile read it (a
  // graph edit, another pass) is not overwritten; the compile fails and is retried over it.
  auto written = sqlite::in_write_transaction(*conn, "compile_entity", [&]() -> Res<void> {
    auto now = analytics_db::load_entity(*conn, row ? row->canonical_name : name);
    if (!now) return unexpected(std::move(now).error());
    const bool unchanged = row ? (*now && same_page(**now, *row)) : !*now;
    if (!unchanged) return unexpected(Error(fmt::format("'{}' changed while it was compiled; not overwritten", name)));
    return analytics_db::upsert_entity(*conn, out);
  });
  if (!written) return written;
  log::info(kLogTarget, "[entity_wiki/compiler] '{}' compiled: {} mentions ({}), sources={} (+{})", name,
            mentions->size(), incr ? "incremental" : "first", out.sources_count, added);
  return {};
}

}  // namespace compiler

namespace prompts {

std::string build_compiler_user(std::string_view name, std::string_view type, const std::optional<std::string>& summary,
                                const std::vector<analytics_db::MentionContext>& mentions,
                                const std::set<std::string>& whitelist) {
  std::string out = fmt::format("Entity: {}\nType: {}\n\n", name, type);
  if (summary)
    out += fmt::format("Current page:\n{}\n\nNew mentions since the last update: {}\n\n", *summary, mentions.size());
  else
    out += fmt::format("This is the first build of the page. Up to 6 of the freshest mentions are shown: {}\n\n",
                       mentions.size());
  for (const auto& m : mentions) {
    out += "=== " + m.episode_ref + " ===\n";
    if (!m.title.empty()) out += "Title: " + m.title + "\n";
    if (!m.gist.empty()) out += "Gist: " + m.gist + "\n";
    if (!m.what_done.empty()) {
      out += "What done:\n";
      for (const auto& w : m.what_done) out += "  - " + w + "\n";
    }
    if (!m.note.empty()) out += "Note about this entity: " + m.note + "\n";
    out += "\n";
  }
  out += "Allowed names in related_entities (only from this list):\n";
  if (whitelist.empty()) out += "(none \u2014 leave related_entities empty)\n";
  for (const auto& w : whitelist) out += "- " + w + "\n";
  return out;
}

}  // namespace prompts

namespace tools {

std::vector<json::Value> compiler_tools() {
  auto str = [](std::string_view d) {
    return json::Value(json::Object{{"description", json::Value(d)}, {"type", json::Value("string")}});
  };
  auto object_items = [&](std::string_view a, std::string_view da, std::string_view b, std::string_view db) {
    return json::Value(
        json::Object{{"additionalProperties", json::Value(false)},
                     {"properties", json::Value(json::Object{{std::string(a), str(da)}, {std::string(b), str(db)}})},
                     {"required", json::Value(json::Array{json::Value(a), json::Value(b)})},
                     {"type", json::Value("object")}});
  };
  auto array = [](std::string_view d, json::Value items) {
    return json::Value(
        json::Object{{"description", json::Value(d)}, {"items", std::move(items)}, {"type", json::Value("array")}});
  };
  const json::Value string_items(json::Object{{"type", json::Value("string")}});
  json::Object props{
      {"contradictions", array("Explicit contradictions between episodes. Usually empty. 0-3 items.", string_items)},
      {"definition", str("What this is, 1-3 sentences. No inventions beyond the collected mentions.")},
      {"key_facts",
       array("Key facts tied to episodes. 3-10 items.",
             object_items("text", "A fact, 1 sentence.", "episode_ref",
                          "ID of the source episode (format YYYY-MM-DD_HH-00_epN, from the provided sources)."))},
      {"open_questions", array("Open questions from the episodes. 0-5 items.", string_items)},
      {"related_entities",
       array("Entities related through the mentions' context. ONLY from the provided whitelist. 2-8 items.",
             object_items("name", "The related entity's canonical name.", "note",
                          "One sentence about this entity's role in the context of the current one."))}};
  json::Object params{
      {"additionalProperties", json::Value(false)},
      {"properties", json::Value(std::move(props))},
      {"required",
       json::Value(json::Array{json::Value("definition"), json::Value("key_facts"), json::Value("related_entities"),
                               json::Value("open_questions"), json::Value("contradictions")})},
      {"type", json::Value("object")}};
  json::Object fn{
      {"description",
       json::Value("The final entity page for the vault. Call it after analyzing all the mentions. If existing page "
                   "content and new mentions are given \u2014 assemble an updated version: keep the essence, add new "
                   "facts, extend the sources, flag contradictions if any.")},
      {"name", json::Value("final_entity_page")},
      {"parameters", json::Value(std::move(params))}};
  return {json::Value(json::Object{{"function", json::Value(std::move(fn))}, {"type", json::Value("function")}})};
}

}  // namespace tools

}  // namespace app_lib::analytics::entity_wiki
