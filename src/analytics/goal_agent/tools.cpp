#include "analytics/goal_agent/tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <unordered_set>

#include "base/local_time.h"
#include "base/text_util.h"

namespace app_lib::analytics::goal_agent::tools {

namespace {

using json::Array;
using json::Object;
using json::Value;

constexpr std::size_t kIndexTextChars = 400;

// Padding counts Unicode scalar values, not display columns or bytes.
std::string pad_right(std::string_view s, std::size_t width) {
  std::string out(s);
  const std::size_t n = text_util::to_u32(s).size();
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string join(const std::vector<std::string>& items, std::size_t limit, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < limit; ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

std::string join_lines(const std::vector<std::string>& lines) { return join(lines, lines.size(), "\n"); }

std::string chars(std::string_view s, std::size_t n) { return std::string(text_util::first_chars(s, n)); }

std::optional<int64_t> int_arg(const Value& args, std::string_view name) {
  const Value* v = args.find(name);
  if (!v || !(v->is_i64() || v->is_u64())) return std::nullopt;
  return v->as_i64();
}

std::string text_arg(const Value& args, std::string_view name) {
  const Value* v = args.find(name);
  return v && v->is_string() ? v->get_string() : std::string();
}

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t saturating_mul(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

uint64_t distance(int64_t a, int64_t b) {
  return a >= b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

std::string list_clusters(const DayData& day) {
  if (day.clusters().empty()) return "LIST_CLUSTERS: No clusters.";
  std::vector<const ClusterInfo*> sorted;
  for (const auto& c : day.clusters()) sorted.push_back(&c);
  std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->total_sec > b->total_sec; });
  std::vector<std::string> lines;
  lines.push_back(fmt::format("LIST_CLUSTERS: {} clusters for {}\n", sorted.size(), day.date()));
  lines.push_back(fmt::format("{:>3}  {:>10}  {}  Apps", "ID", "Time", pad_right("Label", 45)));
  lines.push_back(repeat("─", 90));
  for (const auto* c : sorted)
    lines.push_back(fmt::format("  {:>3}  {:>5.1f} {}  {}  {}", c->id, static_cast<double>(c->total_sec) / 60.0, "min",
                                pad_right(chars(c->label, 45), 45), join(c->apps, 3, ", ")));
  return join_lines(lines);
}

std::string get_cluster_detail(const DayData& day, const Value& args) {
  const int64_t id = int_arg(args, "cluster_id").value_or(0);
  auto it = std::find_if(day.clusters().begin(), day.clusters().end(), [&](const auto& c) { return c.id == id; });
  if (it == day.clusters().end()) return fmt::format("GET_CLUSTER_DETAIL [id={}]: Cluster not found.", id);
  const ClusterInfo& c = *it;
  // The first 15 distinct keywords in block order, so the text is the same every time.
  std::vector<std::string> keywords;
  std::unordered_set<std::string> seen;
  for (const auto& b : c.blocks)
    for (const auto& k : b.keywords)
      if (keywords.size() < 15 && seen.insert(k).second) keywords.push_back(k);
  std::vector<std::string> lines;
  lines.push_back(fmt::format("GET_CLUSTER_DETAIL [id={}]", c.id));
  lines.push_back(fmt::format("  Phase1 label: {}", c.label));
  lines.push_back(
      fmt::format("  Duration:     {:.1f} min  ({} sec)", static_cast<double>(c.total_sec) / 60.0, c.total_sec));
  lines.push_back(fmt::format("  Apps:         {}", join(c.apps, c.apps.size(), ", ")));
  lines.push_back(fmt::format("  Keywords:     {}", join(keywords, keywords.size(), ", ")));
  lines.push_back("");
  lines.push_back(fmt::format("  Blocks ({}):", c.blocks.size()));
  for (const auto& b : c.blocks)
    lines.push_back(fmt::format("    [{} – {}] {} | {}s | kw: {}", b.start_time, b.end_time, b.app, b.duration_sec,
                                join(b.keywords, 5, ", ")));
  return join_lines(lines);
}

std::string search_ocr_text(const DayData& day, const Value& args) {
  const std::string query = text_arg(args, "query");
  auto hits = day.index().search(query, 10);
  if (hits.empty()) return fmt::format("SEARCH_OCR_TEXT ['{}']: No matches found.", query);
  std::vector<std::string> lines;
  lines.push_back(fmt::format("SEARCH_OCR_TEXT ['{}']: top {} matches (total records: {})", query, hits.size(),
                              day.records().size()));
  lines.push_back("  Hint: use get_ocr_record('HH:MM:SS') to get the full OCR of any hit");
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const auto& r = day.records()[hits[i].index];
    std::string ocr = chars(r.ocr_text, 600);
    std::replace(ocr.begin(), ocr.end(), '\n', ' ');
    lines.push_back(fmt::format("  #{} [{}] {} | {}", i + 1, local_clock(r.timestamp, r.datetime), r.app,
                                chars(r.window_title, 80)));
    lines.push_back(fmt::format("      OCR: {}…", ocr));
    lines.push_back(fmt::format("      score={:.2f}", hits[i].score));
  }
  return join_lines(lines);
}

std::string get_ocr_record(const DayData& day, const Value& args) {
  if (day.records().empty()) return "GET_OCR_RECORD: No records.";
  const std::string time = text_arg(args, "timestamp");
  auto centre = parse_time_of_day(day.date(), time);
  if (!centre) return fmt::format("GET_OCR_RECORD: Could not parse time '{}'. Use HH:MM:SS.", time);
  const OcrRecord* best = nullptr;
  uint64_t best_d = 0;
  for (const auto& r : day.records()) {
    const uint64_t d = distance(r.timestamp, *centre);
    if (!best || d < best_d) best = &r, best_d = d;
  }
  const std::string clock = local_clock(best->timestamp, best->datetime);
  if (best_d > 60)
    return fmt::format("GET_OCR_RECORD: Closest record is at {} ({}s away, more than 60s). Refine the timestamp.",
                       clock, best_d);
  return join_lines({fmt::format("GET_OCR_RECORD [{}]", clock), fmt::format("  App:   {}", best->app),
                     fmt::format("  Title: {}", best->window_title), "  OCR (full text):", best->ocr_text});
}

std::string get_timeline_window(const DayData& day, const Value& args) {
  const std::string time = text_arg(args, "timestamp");
  const int64_t context_min = int_arg(args, "context_min").value_or(10);
  auto centre = parse_time_of_day(day.date(), time);
  if (!centre) return fmt::format("GET_TIMELINE_WINDOW: Could not parse time '{}'. Use HH:MM or HH:MM:SS.", time);
  // A huge radius saturates instead of wrapping: the window is then the whole day (or empty).
  const int64_t radius = saturating_mul(context_min, 60);
  const int64_t lo = saturating_add(*centre, -std::max(radius, -std::numeric_limits<int64_t>::max()));
  const int64_t hi = saturating_add(*centre, radius);
  std::vector<const OcrRecord*> picked;
  for (const auto& r : day.records())
    if (lo <= r.timestamp && r.timestamp <= hi) picked.push_back(&r);
  if (picked.empty())
    return fmt::format("GET_TIMELINE_WINDOW [{} ±{}min]: No records in this window.", time, context_min);
  std::vector<std::string> lines;
  lines.push_back(fmt::format("GET_TIMELINE_WINDOW [{} ±{}min]: {} records\n", time, context_min, picked.size()));
  lines.push_back(fmt::format("{} {} Window Title", pad_right("Time", 10), pad_right("App", 20)));
  lines.push_back(repeat("─", 80));
  std::string previous_app;
  for (const auto* r : picked) {
    const char* marker = distance(r->timestamp, *centre) < 5 ? "→" : " ";
    const std::string app = r->app == previous_app ? "  〃" : r->app;
    previous_app = r->app;
    lines.push_back(fmt::format("{} {}  {}  {}", marker, local_clock(r->timestamp, r->datetime), pad_right(app, 20),
                                chars(r->window_title, 60)));
  }
  return join_lines(lines);
}

Value property(std::string_view type, std::string_view description) {
  return Object{{"type", Value(std::string(type))}, {"description", Value(std::string(description))}};
}

Value definition(std::string_view name, std::string_view description, Object properties,
                 std::vector<std::string> required) {
  Object params{{"type", Value("object")},
                {"properties", Value(std::move(properties))},
                {"additionalProperties", Value(false)}};
  if (!required.empty()) {
    Array req;
    for (auto& r : required) req.push_back(Value(std::move(r)));
    params["required"] = Value(std::move(req));
  }
  return Object{{"type", Value("function")},
                {"function", Value(Object{{"name", Value(std::string(name))},
                                          {"description", Value(std::string(description))},
                                          {"parameters", Value(std::move(params))}})}};
}

Value strings(std::initializer_list<const char*> items) {
  Array out;
  for (const char* s : items) out.push_back(Value(s));
  return out;
}

}  // namespace

DayData::DayData(std::string date, std::vector<OcrRecord> records, std::vector<ClusterInfo> clusters)
    : date_(std::move(date)), records_(std::move(records)), clusters_(std::move(clusters)), index_([this] {
        std::vector<std::string> docs;
        docs.reserve(records_.size());
        for (const auto& r : records_) docs.push_back(r.window_title + " " + chars(r.ocr_text, kIndexTextChars));
        return docs;
      }()) {}

std::string local_clock(int64_t unix_seconds, std::string_view fallback) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (static_cast<int64_t>(t) != unix_seconds || !localtime_r(&t, &tm)) return std::string(fallback);
  char buf[16];
  const std::size_t n = std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return n ? std::string(buf, n) : std::string(fallback);
}

std::optional<int64_t> parse_time_of_day(std::string_view date, std::string_view time) {
  std::string text = std::string(date) + " " + std::string(time);
  if (time.size() == 5) text += ":00";
  // "%Y-%m-%d %H:%M:%S": numbers of up to 4 (year) or 2 digits, the separators exact, nothing after.
  std::size_t at = 0;
  auto number = [&](std::size_t max_digits, int& out) {
    std::size_t n = 0;
    out = 0;
    while (at < text.size() && n < max_digits && text[at] >= '0' && text[at] <= '9')
      out = out * 10 + (text[at++] - '0'), ++n;
    return n > 0;
  };
  auto sep = [&](char c) { return at < text.size() && text[at++] == c; };
  local_time::WallTime w;
  if (!(number(4, w.year) && sep('-') && number(2, w.month) && sep('-') && number(2, w.day) && sep(' ') &&
        number(2, w.hour) && sep(':') && number(2, w.minute) && sep(':') && number(2, w.second) && at == text.size()))
    return std::nullopt;
  if (w.month < 1 || w.month > 12 || w.day < 1 || w.day > 31 || w.hour > 23 || w.minute > 59 || w.second > 59)
    return std::nullopt;
  const auto r = local_time::resolve(w);
  if (r.kind == local_time::Mapping::gap) return std::nullopt;
  return r.earlier;
}

std::vector<json::Value> prepare_tools_for_openai() {
  std::vector<Value> tools;
  tools.push_back(definition(
      "list_clusters",
      "Overview of all clusters of the day: ID, duration, Phase 1 label and applications. Call this first.", {}, {}));
  tools.push_back(definition("get_cluster_detail",
                             "Details of one cluster: activity blocks, time, app, keywords and duration.",
                             {{"cluster_id", property("integer", "Cluster ID from list_clusters.")}}, {"cluster_id"}));
  tools.push_back(
      definition("search_ocr_text",
                 "BM25 search over the day's screenshot OCR text and window titles. Use short queries of 1-5 words.",
                 {{"query", property("string", "A keyword or short phrase to search the OCR text for.")}}, {"query"}));
  tools.push_back(definition(
      "get_ocr_record", "Full OCR of the screenshot closest to the given time. Use a timestamp from search_ocr_text.",
      {{"timestamp", property("string", "Time in HH:MM:SS format.")}}, {"timestamp"}));
  tools.push_back(definition("get_timeline_window",
                             "Shows OCR records around a moment in time, to inspect the session and its context.",
                             {{"timestamp", property("string", "Window center in HH:MM or HH:MM:SS format.")},
                              {"context_min", property("integer", "Window radius in minutes.")}},
                             {"timestamp", "context_min"}));
  Array focus_enum = strings({"focused", "fragmented", "single_session"}).get_array();
  focus_enum.push_back(Value());
  Object final_props{
      {"status",
       Value(Object{{"type", Value("string")}, {"enum", strings({"worked_on", "briefly_touched", "no_evidence"})}})},
      {"total_min",
       Value(Object{{"type", strings({"number", "null"})},
                    {"description", Value("Estimated total time spent on the goal in minutes, or null.")}})},
      {"how_it_was_approached",
       property("string", "Brief narrative: what the user did, in which applications and sessions.")},
      {"focus_quality", Value(Object{{"type", strings({"string", "null"})}, {"enum", Value(std::move(focus_enum))}})},
      {"insight", Value(Object{{"type", strings({"string", "null"})},
                               {"description", Value("A concrete observation with numbers, or null.")}})},
      {"confidence", Value(Object{{"type", Value("string")}, {"enum", strings({"high", "medium", "low"})}})},
      {"matched_cluster_ids",
       Value(Object{{"type", Value("array")}, {"items", Value(Object{{"type", Value("integer")}})}})},
  };
  tools.push_back(definition(
      "final_response",
      "Final verdict on the goal. Call this once you have collected enough data or confirmed there is no evidence.",
      std::move(final_props), {"status", "total_min", "how_it_was_approached", "confidence", "matched_cluster_ids"}));
  return tools;
}

std::optional<std::string> dispatch_tool(const DayData& day, std::string_view name, const json::Value& args) {
  if (name == "final_response") return std::nullopt;
  if (name == "list_clusters") return list_clusters(day);
  if (name == "get_cluster_detail") return get_cluster_detail(day, args);
  if (name == "search_ocr_text") return search_ocr_text(day, args);
  if (name == "get_ocr_record") return get_ocr_record(day, args);
  if (name == "get_timeline_window") return get_timeline_window(day, args);
  return fmt::format("UNKNOWN_TOOL: {}", name);
}

}  // namespace app_lib::analytics::goal_agent::tools
