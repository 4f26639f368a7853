#include "analytics/goal_agent/autogen.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <random>

#include "account/db_key_source.h"
#include "analytics/db/analytics_db.h"
#include "analytics/db/episodes.h"
#include "analytics/db/goals.h"
#include "analytics/db/hourly.h"
#include "analytics/db/narrative.h"
#include "analytics/llm/api.h"
#include "analytics/llm/config.h"
#include "base/local_time.h"
#include "base/logging.h"
#include "base/text_util.h"

namespace app_lib::analytics::goal_agent::autogen {

namespace {

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? std::string(sep) : "") + items[i];
  return out;
}

std::string or_dash(std::string s) { return s.empty() ? "—" : s; }

std::string status_or_open(const GoalItem& g) { return g.status ? *g.status : "open"; }

}  // namespace

namespace context {

std::string language_hint(std::string_view past_goals) {
  std::size_t alphabetic = 0, cyrillic = 0;
  for (char32_t c : text_util::to_u32(past_goals)) {
    if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) continue;
    ++alphabetic;
    if (c == 0x401 || (c >= 0x410 && c <= 0x44F) || c == 0x451) ++cyrillic;
  }
  return alphabetic > 0 && alphabetic < 4 * cyrillic ? "ru" : "en";
}

Res<AutogenContext> build(sqlite::Connection& conn, std::string_view target_date, bool target_is_today) {
  AutogenContext ctx;
  std::vector<std::string> candidates;
  auto episode_dates = analytics_db::list_expansion_dates(conn);
  if (!episode_dates) return unexpected(std::move(episode_dates).error());
  if (!episode_dates->empty()) {
    for (auto& [date, n] : *episode_dates) candidates.push_back(date);
  } else {
    auto anchor_dates = analytics_db::list_anchor_dates(conn);
    if (!anchor_dates) return unexpected(std::move(anchor_dates).error());
    candidates = std::move(*anchor_dates);
  }
  for (const auto& d : candidates)
    if (d != target_date && ctx.window.size() < kWindowDays) ctx.window.push_back(d);
  if (ctx.window.empty() && target_is_today &&
      std::find(candidates.begin(), candidates.end(), target_date) != candidates.end())
    ctx.window.emplace_back(target_date);

  if (!ctx.window.empty()) {
    auto keys = analytics_db::list_episode_keys_for_dates(conn, ctx.window);
    if (!keys) return unexpected(std::move(keys).error());
    for (auto& k : *keys) ctx.valid_keys.insert({k.date, k.hour, k.anchor_rank});
  }

  std::vector<std::string> blocks;
  for (const auto& date : ctx.window) {
    std::string block = fmt::format("[{}]\n", date);
    auto coaching = analytics_db::load_coaching_output(conn, date);
    if (!coaching) return unexpected(std::move(coaching).error());
    if (*coaching) {
      const std::u32string chars = text_util::to_u32(**coaching);
      block += chars.size() > kCoachingChars ? text_util::from_u32(chars.substr(0, kCoachingChars)) + "..."
                                             : **coaching;
      block += "\n";
    }
    auto anchors = analytics_db::load_anchors_for_date(conn, date);
    if (!anchors) return unexpected(std::move(anchors).error());
    if (anchors->empty()) {
      block += "(no anchors)\n";
    } else {
      block += "Anchors:\n";
      for (const auto& a : *anchors) {
        block += fmt::format("[{} {:02}:00 ep{}] [{}] {} ({:.0f} min, {})\n", date, a.hour, a.rank, a.activity_label,
                             a.activity_summary, a.duration_min, a.top_app);
        ctx.valid_keys.insert({date, a.hour, a.rank});
      }
    }
    blocks.push_back(std::move(block));
  }
  // Every block ends with its line: an empty line before and after each separator.
  ctx.day_summaries = join(blocks, "\n---\n\n");

  if (!ctx.window.empty()) {
    auto resolved = analytics_db::load_resolved_question_hashes_for_dates(conn, ctx.window);
    if (!resolved) return unexpected(std::move(resolved).error());
    auto questions = analytics_db::load_open_questions_for_dates(conn, ctx.window);
    if (!questions) return unexpected(std::move(questions).error());
    std::vector<std::string> lines;
    for (const auto& q : *questions)
      if (!resolved->contains(q.hash))
        lines.push_back(fmt::format("[{} {:02}:00 ep{}] {}", q.date, q.hour, q.anchor_rank, q.text));
    ctx.open_questions = join(lines, "\n");
  }

  std::vector<std::string> past;
  for (const auto& date : ctx.window) {
    auto goals = analytics_db::load_goals(conn, date);
    if (!goals) continue;
    for (const auto& g : *goals) past.push_back(fmt::format("[{}] {} — status={}", date, g.label, status_or_open(g)));
  }
  ctx.past_goals = join(past, "\n");

  std::vector<std::string> current;
  if (auto goals = analytics_db::load_goals(conn, target_date))
    for (const auto& g : *goals) current.push_back(fmt::format("- {} (status={})", g.label, status_or_open(g)));
  ctx.current_goals = join(current, "\n");

  ctx.day_summaries = or_dash(std::move(ctx.day_summaries));
  ctx.open_questions = or_dash(std::move(ctx.open_questions));
  ctx.past_goals = or_dash(std::move(ctx.past_goals));
  ctx.current_goals = or_dash(std::move(ctx.current_goals));
  ctx.language_hint = language_hint(ctx.past_goals);
  return ctx;
}

}  // namespace context

namespace prompts {

const std::string& system_prompt() {
  static const std::string text =
      R"(You help the user plan their day. You are given context for the last 3 days (what the user did, their open questions, their past goals, active and closed) and the current goals for target_date. Suggest **up to 5** concrete goals for target_date.

Hard rules:
- Do not duplicate the meaning of goals that already exist on target_date.
- Do not duplicate the meaning of past goals with status "worked_on" or "manually_closed": the user already considers them done.
- Every goal must have at least one evidence_ref, taken ONLY from the prefixes of the form [YYYY-MM-DD HH:00 epN] shown in the Day summaries and Unresolved open questions blocks. Never invent them.
- Match the wording style and language of the past goals (Russian if they are in Russian, English if in English), and take the language_hint field into account.
- rationale: 1-2 short sentences; it is shown to the user in a preview.

Answer strictly with one JSON object with the single member "suggestions": an array of objects {"label": text, "rationale": text, "evidence_refs": [{"date": "YYYY-MM-DD", "hour": 0-23, "anchor_rank": integer}]}. No markdown and no text around the JSON. With nothing to suggest, answer {"suggestions": []}.)";
  return text;
}

std::string build_user_message(std::string_view target_date, std::string_view language_hint,
                               std::string_view day_summaries, std::string_view open_questions,
                               std::string_view past_goals, std::string_view current_goals) {
  return fmt::format(
      "target_date: {}\nlanguage_hint: {}\n\n=== Day summaries (last 3 non-empty days) ===\n{}\n\n"
      "=== Unresolved open questions ===\n{}\n\n=== Past goals (last 3 days) ===\n{}\n\n"
      "=== Current goals on target_date (do NOT duplicate) ===\n{}\n",
      target_date, language_hint, day_summaries, open_questions, past_goals, current_goals);
}

}  // namespace prompts

std::optional<GoalSuggestion> parse_suggestion(const json::Value& value, const std::set<EpisodeKey>& valid_keys) {
  const json::Value* label = value.find("label");
  if (!label || !label->is_string()) return std::nullopt;
  GoalSuggestion s;
  s.label = std::string(text_util::trim_unicode(label->get_string()));
  if (s.label.empty()) return std::nullopt;
  if (const json::Value* r = value.find("rationale"); r && r->is_string())
    s.rationale = std::string(text_util::trim_unicode(r->get_string()));
  if (const json::Value* refs = value.find("evidence_refs"); refs && refs->is_array()) {
    for (const auto& ref : refs->get_array()) {
      const json::Value* date = ref.find("date");
      const json::Value* hour = ref.find("hour");
      const json::Value* rank = ref.find("anchor_rank");
      if (!date || !date->is_string() || !hour || !(hour->is_u64() || hour->is_i64()) || !hour->as_u64() ||
          *hour->as_u64() > UINT32_MAX || !rank || !(rank->is_i64() || rank->is_u64()) || !rank->as_i64())
        return std::nullopt;
      EvidenceRef e{date->get_string(), static_cast<uint32_t>(*hour->as_u64()), *rank->as_i64()};
      if (valid_keys.contains({e.date, e.hour, e.anchor_rank})) s.evidence_refs.push_back(std::move(e));
    }
  }
  if (s.evidence_refs.empty()) return std::nullopt;
  return s;
}

std::string short_id(int64_t unix_millis, uint32_t random) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  uint32_t n = random % (36u * 36u * 36u * 36u);
  std::string suffix;
  do {
    suffix.insert(suffix.begin(), kDigits[n % 36]);
    n /= 36;
  } while (n > 0);
  return std::to_string(std::max<int64_t>(unix_millis, 0)) + suffix;
}

std::string short_id(const Clock& clock) {
  static thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<uint32_t> draw(0, 36u * 36u * 36u * 36u - 1);
  return short_id(clock.unix_millis(), draw(rng));
}

std::vector<GoalItem> suggestions_to_goals(const std::vector<GoalSuggestion>& suggestions,
                                           const std::function<std::string()>& next_id) {
  std::vector<GoalItem> goals;
  goals.reserve(suggestions.size());
  for (const auto& s : suggestions) {
    std::string id;
    // The same millisecond and suffix twice in one batch would fail the whole append.
    do {
      id = "g" + (next_id ? next_id() : short_id());
    } while (std::any_of(goals.begin(), goals.end(), [&](const GoalItem& g) { return g.id == id; }));
    goals.push_back({std::move(id), s.label, std::nullopt, std::nullopt});
  }
  return goals;
}

Res<std::vector<GoalItem>> append_suggestions(sqlite::Connection& conn, std::string_view target_date,
                                              const std::vector<GoalSuggestion>& suggestions,
                                              const std::function<std::string()>& next_id) {
  auto goals = suggestions_to_goals(suggestions, next_id);
  if (!goals.empty())
    if (auto r = analytics_db::append_goals(conn, target_date, goals); !r) return unexpected(std::move(r).error());
  return analytics_db::load_goals(conn, target_date);
}

Res<std::vector<GoalSuggestion>> autogenerate(const Deps& deps, std::string_view target_date) {
  auto config = llm::config::LlmConfig::resolve(deps.llm);
  if (!config) return unexpected(Error(config.error(), config.error().to_string()));
  auto conn = analytics_db::open_db(deps.data_dir, deps.keys ? *deps.keys : db_key::default_source());
  if (!conn) return unexpected(std::move(conn).error());
  const Clock& clock = deps.clock ? *deps.clock : system_clock();
  auto ctx = context::build(*conn, target_date, target_date == local_time::day(clock.unix_seconds()));
  if (!ctx) return unexpected(std::move(ctx).error());
  if (ctx->window.empty()) return unexpected(Error(std::string(kNoData)));
  const std::string user = prompts::build_user_message(target_date, ctx->language_hint, ctx->day_summaries,
                                                       ctx->open_questions, ctx->past_goals, ctx->current_goals);
  std::vector<std::string> quoted;
  for (const auto& d : ctx->window) quoted.push_back("\"" + d + "\"");
  log::info(kLogTarget, "[goal_autogen] target={} window=[{}] lang={}", target_date, join(quoted, ", "),
            ctx->language_hint);

  llm::LlmCallOptions options = llm::options_with(0.4f, 5000);
  auto reply = llm::api::call_json(*config, "autogen", prompts::system_prompt(), user, options, deps.llm);
  if (!reply) return unexpected(Error(reply.error(), reply.error().to_string()));
  const json::Value* items = reply->find("suggestions");
  if (!items || !items->is_array())
    return unexpected(Error(fmt::format("LLM response missing the 'suggestions' field: {}", json::to_text(*reply))));
  std::vector<GoalSuggestion> out;
  for (const auto& item : items->get_array()) {
    if (out.size() == kMaxSuggestions) break;
    if (auto s = parse_suggestion(item, ctx->valid_keys)) {
      out.push_back(std::move(*s));
      continue;
    }
    const json::Value* label = item.find("label");
    log::info(
        kLogTarget, "[goal_autogen] dropped {}: no reference to an hour of the context, or malformed",
        text_util::debug_quoted(label && label->is_string() ? text_util::first_chars(label->get_string(), 80) : ""));
  }
  log::info(kLogTarget, "[goal_autogen] suggestions={}, raw={}", out.size(), items->get_array().size());
  return out;
}

}  // namespace app_lib::analytics::goal_agent::autogen
