#include "analytics/hourly/stages.h"

#include <cmath>

#include <fmt/format.h>

#include "analytics/hourly/hour_records.h"
#include "analytics/llm/collect_json.h"
#include "analytics/llm/reply_text.h"
#include "base/logging.h"
#include "json/json.h"

namespace app_lib::analytics::hourly {

namespace {

std::string period(std::string_view start, std::string_view end) { return fmt::format("{} \u2013 {}", start, end); }

double round2(double v) { return std::round(v * 100.0) / 100.0; }

std::string compact(const json::Value& v) {
  json::Writer w(false);
  w.write_value(v);
  return w.take();
}

llm::LlmCallOptions options(uint32_t max_tokens) {
  llm::LlmCallOptions o = llm::options_with(0.3f, max_tokens);
  return o;
}

}  // namespace

}  // namespace app_lib::analytics::hourly

namespace app_lib::analytics::hourly::stage_a {

const std::string_view kSystemPrompt =
    "You are an AI productivity analyst. You analyze a cluster of screenshots from a work period and describe the "
    "essence of the activity based on the on-screen data.\n"
    "\n"
    "Rules:\n"
    "1. activity_label \u2014 start with an action verb in -ing form (launching, debugging, reviewing, writing, "
    "searching...), then a concrete object. Good: \"debugging an SSH connection to a server\", \"reading job-market "
    "news\". Bad: \"analytics implementation analysis\" (a topic without an action), \"working with the terminal\" "
    "(too broad). 4-6 words.\n"
    "2. activity_summary \u2014 an impersonal past-tense description, 1-2 sentences. Lean on concrete details from "
    "sample_content: names of files, applications, technologies, topics. Do not restate the label in other words "
    "\u2014 add new information.\n"
    "3. Strict JSON, no markdown.";

llm::LlmCallOptions call_options() { return options(800); }

std::string payload_stage_a(const pipeline::RawCluster& c) {
  auto texts = [](const std::vector<std::string>& v) {
    json::Array a;
    for (const auto& s : v) a.emplace_back(s);
    return json::Value(std::move(a));
  };
  json::Object cluster{{"cluster_id", json::Value(c.cluster_id)},
                       {"est_active_min", json::Value(c.est_active_min)},
                       {"period", json::Value(period(c.start_label, c.end_label))},
                       {"sample_content", texts(c.sample_content)},
                       {"size_screenshots", json::Value(c.size)},
                       {"top_apps", texts(c.top_apps)},
                       {"top_terms", texts(c.top_terms)}};
  json::Object schema{{"activity_label", json::Value("str (action verb + object, 4-6 words)")},
                      {"activity_summary", json::Value("str (impersonal, past tense, 1-2 sentences)")},
                      {"cluster_id", json::Value("int")}};
  return compact(json::Value(
      json::Object{{"cluster", json::Value(std::move(cluster))}, {"output_schema", json::Value(std::move(schema))}}));
}

json::Value stage_a_fallback(uint64_t cluster_id) {
  return json::Value(json::Object{{"activity_label", json::Value(fmt::format("Cluster {}", cluster_id))},
                                  {"activity_summary", json::Value(std::string(kUndescribedSummary))},
                                  {"cluster_id", json::Value(cluster_id)}});
}

json::Value describe_cluster(const llm::config::LlmConfig& config, const pipeline::RawCluster& cluster,
                             ClusterMinutes& minutes, const auth::Context& ctx, std::optional<llm::LlmError>* failed) {
  minutes[static_cast<int64_t>(cluster.cluster_id)] = cluster.est_active_min;
  auto reply = llm::api::call_json(config, "stage_a", kSystemPrompt, payload_stage_a(cluster), call_options(), ctx);
  json::Value d;
  if (reply && reply->is_object()) {
    d = std::move(*reply);
    // The texts go on into stage B's request and the stored anchors.
    for (auto [key, max] :
         {std::pair{"activity_label", llm::kMaxLabelChars}, {"activity_summary", llm::kMaxSummaryChars}})
      if (const json::Value* t = d.find(key); t && t->is_string() && t->get_string().size() > max)
        d[key] = json::Value(llm::reply_text(t->get_string(), max));
  } else {
    const llm::LlmError why = reply ? llm::LlmError::parse("the reply is not a JSON object") : reply.error();
    log::warn(kPipelineLogTarget, "[hourly] Stage A C{} failed: {}", cluster.cluster_id,
              reply ? std::string("the reply is not a JSON object") : why.to_string());
    if (failed) *failed = why;
    d = stage_a_fallback(cluster.cluster_id);
  }
  d["_est_active_min"] = json::Value(cluster.est_active_min);
  d["_period"] = json::Value(period(cluster.start_label, cluster.end_label));
  // Always the real id: a model echoing another id would misplace the cluster's minutes and apps.
  d["cluster_id"] = json::Value(cluster.cluster_id);
  return d;
}

}  // namespace app_lib::analytics::hourly::stage_a

namespace app_lib::analytics::hourly::stage_b {

const std::string_view kSystemPrompt =
    "You are an AI productivity advisor. You receive descriptions of all of a person's activities over a work "
    "period.\n"
    "\n"
    "Your task is to pick the 1 to 5 most significant lines of activity. While doing so:\n"
    "\n"
    "1. Merge similar activities. If several descriptions are about the same thing \u2014 combine them into one line "
    "of activity.\n"
    "2. Order them from the most significant to the least significant.\n"
    "\n"
    "Output format \u2014 strict JSON:\n"
    "{\n"
    "  \"activities\": [\n"
    "    {\n"
    "      \"activity_label\": \"4-6 words, a merged title\",\n"
    "      \"activity_summary\": \"impersonal past-tense description, 2-3 sentences, covering all merged activities. "
    "Always preserve concrete names: projects, files, technologies.\",\n"
    "      \"source_cluster_ids\": [0, 1],\n"
    "      \"est_total_min\": 0.0\n"
    "    }\n"
    "  ]\n"
    "}\n"
    "\n"
    "At most 5 episodes.";

llm::LlmCallOptions call_options() { return options(2000); }

std::string payload_stage_b(const std::vector<json::Value>& descriptions) {
  auto text_or = [](const json::Value& d, std::string_view key) -> std::string {
    const json::Value* v = d.find(key);
    return v && v->is_string() ? v->get_string() : std::string("?");
  };
  std::string body;
  bool first = true;
  for (const auto& d : descriptions) {
    int64_t id = -1;
    if (const json::Value* v = d.find("cluster_id"); v && (v->is_i64() || v->is_u64()) && v->as_i64())
      id = *v->as_i64();
    double minutes = 0.0;
    if (const json::Value* v = d.find("_est_active_min"); v && v->is_number()) minutes = *v->as_f64();
    if (!first) body += '\n';
    first = false;
    body += fmt::format("=== Cluster {} ===\nLabel: {}\nGist: {}\nActive minutes: {:.1f}\nPeriod: {}\n", id,
                        text_or(d, "activity_label"), text_or(d, "activity_summary"), minutes, text_or(d, "_period"));
  }
  return fmt::format("## All activities for the period ({} items)\n{}", descriptions.size(), body);
}

void recalc_est_total_min(std::vector<json::Value>& activities, const ClusterMinutes& minutes) {
  for (auto& a : activities) {
    const json::Value* src = a.find("source_cluster_ids");
    const std::vector<int64_t> ids = src ? collect_json_i64s(*src) : std::vector<int64_t>{};
    double total = 0.0;
    json::Array kept;
    for (int64_t id : ids) {
      if (auto it = minutes.find(id); it != minutes.end()) total += it->second;
      kept.emplace_back(id);
    }
    a["est_total_min"] = json::Value(round2(total));
    a["source_cluster_ids"] = json::Value(std::move(kept));
  }
}

std::vector<json::Value> take_activities(const json::Value& reply) {
  std::vector<json::Value> out;
  const json::Value* list = reply.find("activities");
  if (!list || !list->is_array()) return out;
  const auto& a = list->get_array();
  for (std::size_t i = 0; i < std::min<std::size_t>(5, a.size()); ++i) {
    if (a[i].is_object())
      out.push_back(a[i]);
    else
      log::warn(kPipelineLogTarget, "[hourly] Stage B activity {} is not an object, skipped", i + 1);
  }
  return out;
}

}  // namespace app_lib::analytics::hourly::stage_b
