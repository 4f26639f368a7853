#include "analytics/daily_summary/daily_summary.h"

#include <fmt/format.h>

#include "account/db_key_source.h"
#include "analytics/daily_summary/prompt.h"
#include "analytics/db/analytics_db.h"
#include "analytics/db/episodes.h"
#include "analytics/db/hourly.h"
#include "analytics/db/narrative.h"
#include "analytics/llm/api.h"
#include "analytics/llm/reply_text.h"
#include "base/logging.h"
#include "base/text_util.h"
#include "json/json.h"
#include "settings/settings_file.h"

namespace app_lib::analytics::daily_summary {

namespace {

constexpr std::string_view kTarget = kLogTarget;
constexpr std::size_t kMaxBullets = 8;
constexpr std::size_t kMaxTags = 8;
constexpr int64_t kHoursBeforeRecompose = 2;

bool blank(std::string_view s) { return text_util::trim_unicode(s).empty(); }

llm::LlmCallOptions call_options() {
  llm::LlmCallOptions o = llm::options_with(0.55f, 1800);
  return o;
}

// The model's texts as they are stored: a bullet or title of megabytes would be shown by the
// dashboard and sent again inside the daily image's prompt.
void bound_texts(DailySummary& s) {
  using llm::reply_text;
  for (auto& b : s.bullets) b = reply_text(b, llm::kMaxSummaryChars);
  s.archetype.title = reply_text(s.archetype.title, llm::kMaxLabelChars);
  if (s.archetype.tags.size() > kMaxTags) s.archetype.tags.resize(kMaxTags);
  for (auto& t : s.archetype.tags) t = reply_text(t, llm::kMaxLabelChars);
  s.archetype.description = reply_text(s.archetype.description, llm::kMaxSummaryChars);
  s.main_insight = reply_text(s.main_insight, llm::kMaxSummaryChars);
  if (s.main_open_question) *s.main_open_question = reply_text(*s.main_open_question, llm::kMaxSummaryChars);
}

const sqlite::KeySource& key_source(const Deps& deps) { return deps.keys ? *deps.keys : db_key::default_source(); }

}  // namespace

std::vector<std::string> keep_nonblank(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts)
    if (!blank(t)) out.push_back(t);
  return out;
}

Res<void> validate_summary(const DailySummary& s, bool has_open_questions) {
  if (s.bullets.empty()) return fail("bullets is empty");
  if (blank(s.archetype.title)) return fail("archetype.title is empty");
  if (blank(s.archetype.description)) return fail("archetype.description is empty");
  if (blank(s.main_insight)) return fail("main_insight is empty");
  if (has_open_questions && !s.main_open_question)
    log::warn(kTarget, "[daily_summary] open_questions exist but LLM returned null main_open_question");
  return {};
}

Res<void> run(const Deps& deps, std::string_view date, Recompose rule) {
  int64_t hours = 0;
  std::vector<analytics_db::AnchorSummaryRow> anchors;
  std::vector<analytics_db::EpisodeExpansionRow> expansions;
  {
    auto conn = analytics_db::open_db(deps.data_dir, key_source(deps));
    if (!conn) return unexpected(std::move(conn).error());
    auto counted = analytics_db::count_anchor_hours(*conn, date);
    if (!counted) return unexpected(std::move(counted).error());
    hours = *counted;
    if (hours == 0) return {};
    auto stored = analytics_db::load_daily_summary(*conn, date);
    if (!stored) return unexpected(std::move(stored).error());
    const int64_t needed = rule == Recompose::when_due ? kHoursBeforeRecompose : 1;
    if (*stored && hours - (*stored)->summary_hours_count < needed) return {};
    auto loaded = analytics_db::load_anchors_for_date(*conn, date);
    if (!loaded) return unexpected(std::move(loaded).error());
    anchors = std::move(*loaded);
    if (anchors.empty()) return {};
    auto exp = analytics_db::load_episode_expansions_for_date(*conn, date);
    if (!exp) return unexpected(std::move(exp).error());
    expansions = std::move(*exp);
  }  // no connection is held across the model call

  prompt::OpenQuestionMap questions;
  for (const auto& e : expansions) {
    auto list = json::from_text<std::vector<std::string>>(e.open_questions_json);
    auto kept = keep_nonblank(list ? *list : std::vector<std::string>{});
    if (!kept.empty()) questions[{e.hour, e.anchor_rank}] = std::move(kept);
  }
  log::info(kTarget, "[daily_summary] {}: composing summary ({} hours, {} anchors, {} anchors with OQ)", date, hours,
            anchors.size(), questions.size());

  const std::string profile = storage::format_user_profile_for_llm(storage::load_user_profile());
  const prompt::UserPrompt user = prompt::build_user_prompt(anchors, questions, profile);
  const std::string& system = user.has_open_questions ? prompt::system_prompt_five_parts()
                                                      : prompt::system_prompt_four_parts();

  auto config = llm::config::LlmConfig::resolve(deps.llm);
  if (!config) return unexpected(Error(config.error(), config.error().to_string()));
  auto reply = llm::api::call_json(*config, "daily_summary", system, user.text, call_options(), deps.llm);
  if (!reply) return unexpected(Error("daily_summary LLM call", Error(reply.error(), reply.error().to_string())));
  auto parsed = json::read_daily_summary(*reply);
  if (!parsed)
    return unexpected(
        Error(fmt::format("parse daily_summary JSON: {}", json::to_text(*reply)), Error(parsed.error().text())));
  DailySummary summary = std::move(*parsed);

  if (!user.has_open_questions)
    summary.main_open_question.reset();
  else if (summary.main_open_question && blank(*summary.main_open_question))
    summary.main_open_question.reset();
  if (summary.bullets.size() > kMaxBullets) {
    log::warn(kTarget, "[daily_summary] LLM returned {} bullets \u2014 truncating to 8", summary.bullets.size());
    summary.bullets.resize(kMaxBullets);
  }
  if (auto v = validate_summary(summary, user.has_open_questions); !v) return v;
  bound_texts(summary);

  const std::string bullets_json = json::write_text_list(summary.bullets);
  const std::string archetype_json = json::to_text(summary.archetype);
  auto conn = analytics_db::open_db(deps.data_dir, key_source(deps));
  if (!conn) return unexpected(std::move(conn).error());
  const Clock& clock = deps.clock ? *deps.clock : system_clock();
  if (auto saved = analytics_db::save_daily_summary(*conn, date, bullets_json, archetype_json, hours,
                                                    summary.main_insight, summary.main_open_question, clock);
      !saved)
    return saved;
  log::info(kTarget, "[daily_summary] {}: saved (bullets={}, insight={}, oq={})", date, summary.bullets.size(),
            summary.main_insight.empty() ? "\u2014" : "yes", summary.main_open_question ? "yes" : "null");
  return {};
}

}  // namespace app_lib::analytics::daily_summary
