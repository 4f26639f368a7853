#include "analytics/goal_agent/day_data.h"

#include <map>

#include "base/logging.h"
#include "records/records_db.h"

namespace app_lib::analytics::goal_agent {

Result<std::vector<OcrRecord>, std::string> load_records(const std::filesystem::path& data_dir,
                                                         const sqlite::KeySource& keys, std::string_view date) {
  auto conn = records_db::open_db(data_dir, keys);
  if (!conn) return Unexpected<std::string>{fmt::format("Could not open records.db: {}", conn.error().to_string())};
  auto rows = records_db::load_records_for_date(*conn, date, /*keyframes_only=*/true);
  if (!rows) return Unexpected<std::string>{fmt::format("Failed to read records: {}", rows.error().to_string())};
  log::info(kLogTarget, "[goal_agent] Loaded {} OCR records for {}", rows->size(), date);
  return std::move(*rows);
}

std::vector<tools::ClusterInfo> build_cluster_infos(const analytics::types::DailyAnalytics& day) {
  std::map<int64_t, std::vector<tools::BlockInfo>> by_cluster;
  for (const auto& b : day.blocks) {
    if (!b.cluster_id) continue;
    by_cluster[*b.cluster_id].push_back({b.start_time, b.end_time, b.app, b.keywords, b.duration_sec, b.typing_ratio});
  }
  std::vector<tools::ClusterInfo> out;
  for (const auto& c : day.clusters) {
    tools::ClusterInfo info{c.id, c.label, c.total_sec, c.apps, {}};
    if (auto it = by_cluster.find(c.id); it != by_cluster.end())
      info.blocks = std::move(it->second), by_cluster.erase(it);
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace app_lib::analytics::goal_agent
