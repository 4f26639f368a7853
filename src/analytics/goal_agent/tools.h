#pragma once
// The goal agent's view of one day (records, topic clusters, a BM25 index over the records) and
// its tools: the definitions offered to the model and the texts the read tools answer with.
// Tools never fail: bad arguments take defaults, unknown names and times get explanatory texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/goal_agent/bm25.h"
#include "json/json.h"
#include "records/ocr_record.h"

namespace app_lib::analytics::goal_agent::tools {

using app_lib::OcrRecord;

struct BlockInfo {
  std::string start_time;
  std::string end_time;
  std::string app;
  std::vector<std::string> keywords;
  int64_t duration_sec = 0;
  double typing_ratio = 0.0;
  bool operator==(const BlockInfo&) const = default;
};

struct ClusterInfo {
  int64_t id = 0;
  std::string label;
  int64_t total_sec = 0;
  std::vector<std::string> apps;
  std::vector<BlockInfo> blocks;  // ascending start time
  bool operator==(const ClusterInfo&) const = default;
};

// Immutable once built; the agents of one run share it.
class DayData {
 public:
  // The index holds one document per record: title, a space, the first 400 characters of text.
  DayData(std::string date, std::vector<OcrRecord> records, std::vector<ClusterInfo> clusters);

  const std::string& date() const { return date_; }
  const std::vector<OcrRecord>& records() const { return records_; }
  const std::vector<ClusterInfo>& clusters() const { return clusters_; }
  const bm25::Bm25& index() const { return index_; }

 private:
  std::string date_;
  std::vector<OcrRecord> records_;
  std::vector<ClusterInfo> clusters_;
  bm25::Bm25 index_;
};

// The six definitions, in the order list_clusters, get_cluster_detail, search_ocr_text,
// get_ocr_record, get_timeline_window, final_response.
std::vector<json::Value> prepare_tools_for_openai();

// The result text of a read tool, "UNKNOWN_TOOL: {}" for any other name (compared exactly), and
// nothing for final_response.
std::optional<std::string> dispatch_tool(const DayData& day, std::string_view name, const json::Value& args);

// "HH:MM:SS" of a capture time in the local time zone, or `fallback` when the time has no
// local date-time.
std::string local_clock(int64_t unix_seconds, std::string_view fallback);

// "{date} {time}" (":00" added to a five-byte time) read as a local date-time; a repeated time
// is its earlier instant, a skipped one or any unreadable text is nothing.
std::optional<int64_t> parse_time_of_day(std::string_view date, std::string_view time);

}  // namespace app_lib::analytics::goal_agent::tools
