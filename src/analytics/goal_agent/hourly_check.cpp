#include "analytics/goal_agent/hourly_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "account/db_key_source.h"
#include "analytics/db/analytics_db.h"
#include "analytics/db/goals.h"
#include "analytics/embedding/engine.h"
#include "analytics/goal_agent/tools.h"
#include "analytics/llm/api.h"
#include "analytics/llm/config.h"
#include "analytics/llm/reply_text.h"
#include "base/logging.h"
#include "base/task_pool.h"
#include "base/text_util.h"

namespace app_lib::analytics::goal_agent::hourly_check {

namespace {

constexpr std::string_view kMatcherTarget = "app_lib::analytics::goal_agent::hourly_check::matcher";

std::vector<AnchorMatch> without_context(const std::vector<HourlyAnchor>& anchors) {
  std::vector<AnchorMatch> out;
  for (const auto& a : anchors) out.push_back({a, {}});
  return out;
}

// The first `max_bytes` bytes, cut back to a character boundary.
std::string cut_bytes(std::string s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t n = max_bytes;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? std::string(sep) : "") + items[i];
  return out;
}

}  // namespace

namespace matcher {

std::vector<AnchorMatch> match_anchors_to_ocr(const std::vector<HourlyAnchor>& anchors,
                                              const std::vector<std::vector<float>>& ocr_embeddings,
                                              const std::vector<OcrEntry>& ocr_entries,
                                              phase1::embeddings::TextEmbedder& engine, std::size_t top_k) {
  if (ocr_embeddings.empty() || ocr_entries.empty()) return without_context(anchors);
  if (ocr_embeddings.size() != ocr_entries.size()) {
    log::warn(kMatcherTarget,
              "[hourly_check] ocr_embeddings ({}) and ocr_entries ({}) length mismatch — skipping match",
              ocr_embeddings.size(), ocr_entries.size());
    return without_context(anchors);
  }
  std::vector<std::string> texts;
  for (const auto& a : anchors) texts.push_back(fmt::format("passage: {}. {}", a.activity_label, a.activity_summary));
  auto vectors = engine.embed_batch(texts);
  if (!vectors) {
    log::warn(kMatcherTarget, "[hourly_check] Failed to embed anchors: {}", vectors.error().to_string());
    return without_context(anchors);
  }
  std::vector<AnchorMatch> out;
  for (std::size_t i = 0; i < anchors.size() && i < vectors->size(); ++i) {
    const auto& v = (*vectors)[i];
    std::vector<std::pair<std::size_t, float>> scored;
    for (std::size_t j = 0; j < ocr_embeddings.size(); ++j) {
      const auto& e = ocr_embeddings[j];
      float dot = 0.0f;
      for (std::size_t k = 0; k < std::min(v.size(), e.size()); ++k) dot += v[k] * e[k];
      scored.emplace_back(j, dot);
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (scored.size() > top_k) scored.resize(top_k);
    AnchorMatch m{anchors[i], {}};
    for (const auto& [j, score] : scored) {
      const auto& entry = ocr_entries[j];
      std::string text(text_util::first_chars(entry.ocr_text, 200));
      std::replace(text.begin(), text.end(), '\n', ' ');
      m.ocr.push_back({tools::local_clock(entry.timestamp, entry.datetime), entry.app,
                       std::string(text_util::first_chars(entry.window_title, 80)), std::move(text), score});
    }
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace matcher

Res<std::vector<AnchorMatch>> embed_and_match(const phase1::embeddings::EmbedderFactory& embedder,
                                              const std::vector<HourlyAnchor>& anchors,
                                              const std::vector<std::vector<float>>& ocr_embeddings,
                                              const std::vector<OcrEntry>& ocr_entries) {
  auto task = runtime::spawn_blocking(
      [&]() -> Res<std::vector<AnchorMatch>> {
        auto engine = embedder(CancellationToken::none());
        if (!engine) return unexpected(std::move(engine).error());
        return matcher::match_anchors_to_ocr(anchors, ocr_embeddings, ocr_entries, **engine, kTopK);
      },
      {.name = "hourly_goal_match"});
  auto r = task.join();
  if (!r) return unexpected(Error(std::move(r.error().message)));
  return std::move(*r);
}

const std::string& system_prompt() {
  static const std::string text =
      R"(You are a goal-checking agent. You get one hour of the user's work (ranked activities with screen text) and the list of the user's open goals. For each goal, decide whether the user worked on it during this hour.

Answer with a JSON array holding one object for EVERY goal in the list, with the members:
- goal_id: the goal's id;
- status: one of "worked_on", "briefly_touched", "no_evidence";
- total_min: a number or null;
- how_it_was_approached: a brief description of what the user did and in which applications;
- confidence: one of "high", "medium", "low";
- matched_anchor_ranks: a list of integers.

Status rules:
- "worked_on": more than 5 minutes in total of active, goal-directed work in applications related to the goal.
- "briefly_touched": traces under 5 minutes, or only indirect signs.
- "no_evidence": the hour's data shows no work on the goal.

Rules:
- A file briefly flashing on screen is NOT enough for "worked_on": active work is required (editing code, reading documentation, correspondence on the topic).
- The OCR context serves for confirmation: specific files or pages related to the goal visible in screenshots are a strong signal.
- When unsure, choose "briefly_touched" rather than "worked_on".
- matched_anchor_ranks lists the rank numbers of the anchors related to the goal.

Return ONLY a valid JSON array, no explanations)";
  return text;
}

std::string build_user_prompt(const std::vector<GoalItem>& open_goals, const std::vector<AnchorMatch>& matches,
                              uint32_t hour) {
  std::vector<std::string> lines;
  lines.push_back(fmt::format("## Hour data {:02}:00–{:02}:59\n", hour, hour));
  for (const auto& m : matches) {
    lines.push_back(fmt::format("### Anchor #{} — {} ({:.0f} min, apps: {})\n{}\n", m.anchor.rank,
                                m.anchor.activity_label, m.anchor.duration_min, join(m.anchor.top_apps, ", "),
                                m.anchor.activity_summary));
    if (m.ocr.empty()) continue;
    lines.push_back("OCR context:");
    for (const auto& e : m.ocr)
      lines.push_back(fmt::format("  [{}] {} | {} | {}", e.time, e.app, e.window_title, e.text));
    lines.push_back("");
  }
  lines.push_back("## Open goals\n");
  for (const auto& g : open_goals) lines.push_back(fmt::format("- id=\"{}\" label=\"{}\"", g.id, g.label));
  return join(lines, "\n");
}

Result<std::vector<json::Value>, std::string> parse_llm_response(const json::Value& reply) {
  if (reply.is_array()) return reply.get_array();
  for (const char* key : {"results", "goals", "goal_results"})
    if (const json::Value* v = reply.find(key); v && v->is_array()) return v->get_array();
  return Unexpected<std::string>{"LLM response is not an array: " + cut_bytes(json::to_text(reply), 300)};
}

Res<std::vector<GoalUpdate>> run(const Deps& deps, std::string_view date, uint32_t hour,
                                 const std::vector<HourlyAnchor>& anchors,
                                 const std::vector<std::vector<float>>& ocr_embeddings,
                                 const std::vector<OcrEntry>& ocr_entries) {
  log::info(kLogTarget, "[hourly_goal_check] Start {} h={:02}", date, hour);
  const sqlite::KeySource& keys = deps.keys ? *deps.keys : db_key::default_source();
  auto conn = analytics_db::open_db(deps.data_dir, keys);
  if (!conn) return unexpected(std::move(conn).error());
  auto goals = analytics_db::load_goals(*conn, date);
  if (!goals) return unexpected(std::move(goals).error());
  std::vector<GoalItem> open;
  for (auto& g : *goals)
    if (!is_done(g)) open.push_back(std::move(g));
  if (open.empty()) {
    log::info(kLogTarget, "[hourly_goal_check] No open goals for {} — skipping", date);
    return std::vector<GoalUpdate>{};
  }
  log::info(kLogTarget, "[hourly_goal_check] {} open goals, {} anchors", open.size(), anchors.size());

  std::vector<AnchorMatch> matches;
  if (ocr_embeddings.empty() || ocr_entries.empty()) {
    matches = without_context(anchors);
  } else {
    auto factory = deps.embedder ? deps.embedder : phase1::embeddings::model_embedder(deps.data_dir);
    auto m = embed_and_match(factory, anchors, ocr_embeddings, ocr_entries);
    if (!m) return unexpected(std::move(m).error());
    matches = std::move(*m);
  }
  const std::string user = build_user_prompt(open, matches, hour);

  auto config = llm::config::LlmConfig::resolve(deps.llm);
  if (!config) return unexpected(Error(config.error(), config.error().to_string()));
  llm::LlmCallOptions options = llm::options_with(0.1f, 5000);
  auto reply = llm::api::call_json(*config, "hourly_check", system_prompt(), user, options, deps.llm);
  if (!reply) return unexpected(Error(reply.error(), reply.error().to_string()));
  auto verdicts = parse_llm_response(*reply);
  if (!verdicts) return unexpected(Error(verdicts.error()));

  std::vector<GoalUpdate> updates;
  for (const auto& v : *verdicts) {
    const json::Value* st = v.find("status");
    const std::string status = st && st->is_string() ? st->get_string() : "no_evidence";
    if (status == "no_evidence") continue;
    const json::Value* id = v.find("goal_id");
    const std::string goal_id = id && id->is_string() ? id->get_string() : "";
    auto goal = std::find_if(open.begin(), open.end(), [&](const GoalItem& g) { return g.id == goal_id; });
    if (goal == open.end()) continue;
    // A status the prompt does not offer is no verdict: the goal stays as it was, not checked.
    if (status != "worked_on" && status != "briefly_touched") {
      log::warn(kLogTarget, "[hourly_goal_check] Goal {}: unknown status {}, not saved", goal_id,
                text_util::debug_quoted(llm::reply_text(status, llm::kMaxLabelChars)));
      continue;
    }
    GoalAnalysis a;
    a.status = status;
    // Minutes of this one hour.
    if (const json::Value* t = v.find("total_min"); t && t->is_number())
      if (auto m = t->as_f64(); m && std::isfinite(*m)) a.total_min = std::clamp(*m, 0.0, 60.0);
    const json::Value* how = v.find("how_it_was_approached");
    a.how_it_was_approached = how && how->is_string() ? llm::reply_text(how->get_string(), llm::kMaxSummaryChars)
                                                      : "Determined automatically from the hour's data.";
    const json::Value* conf = v.find("confidence");
    const std::string confidence = conf && conf->is_string() ? conf->get_string() : "";
    a.confidence = confidence == "high" || confidence == "low" ? confidence : "medium";
    if (const json::Value* ranks = v.find("matched_anchor_ranks"); ranks && ranks->is_array())
      for (const auto& r : ranks->get_array())
        if (r.is_i64() || r.is_u64())
          if (auto i = r.as_i64()) a.matched_cluster_ids.push_back(*i);
    if (auto saved = analytics_db::update_goal_analysis(*conn, date, goal_id, status, a); !saved) {
      log::error(kLogTarget, "[hourly_goal_check] Failed to save goal {}: {}", goal_id, saved.error().to_string());
      continue;
    }
    log::info(kLogTarget, "[hourly_goal_check] Goal {} → {}", goal_id, status);
    updates.push_back({goal_id, goal->label, status});
  }
  log::info(kLogTarget, "[hourly_goal_check] Done {} h={:02}: updated {} goals", date, hour, updates.size());
  return updates;
}

std::function<Res<std::vector<GoalUpdate>>(const std::filesystem::path&, std::string_view, uint32_t,
                                           const hourly::pipeline::HourResult&)>
hour_check(Deps deps) {
  return [deps = std::move(deps)](const std::filesystem::path& data_dir, std::string_view date, uint32_t hour,
                                  const hourly::pipeline::HourResult& result) {
    Deps d = deps;
    d.data_dir = data_dir;
    if (result.embedder) d.embedder = result.embedder;  // the model that made the OCR vectors
    return run(d, date, hour, result.slot.anchors, result.ocr.embeddings, result.ocr.records);
  };
}

}  // namespace app_lib::analytics::goal_agent::hourly_check

namespace app_lib::json {
std::string write_goal_update(const analytics::goal_agent::hourly_check::GoalUpdate& update) { return to_text(update); }
}  // namespace app_lib::json
