#include "analytics/phase1/metrics.h"

#include <algorithm>
#include <map>
#include <string>

#include "analytics/embedding/texts.h"
#include "analytics/phase1/timestamp.h"

namespace app_lib::analytics::phase1::metrics {

namespace {

constexpr std::size_t kTopApps = 6;
constexpr std::size_t kSessionKeywords = 8;
constexpr double kResearchLoopMin = 30.0;

// The cluster's members (blocks carrying its id) ordered by start time, block order on ties.
std::vector<const ActivityBlock*> members_by_start(const TopicCluster& c, const std::vector<ActivityBlock>& blocks) {
  std::vector<const ActivityBlock*> m;
  for (const auto& b : blocks)
    if (b.cluster_id == c.id) m.push_back(&b);
  std::stable_sort(m.begin(), m.end(),
                   [](const ActivityBlock* x, const ActivityBlock* y) { return x->start_time < y->start_time; });
  return m;
}

std::optional<types::ResearchLoop> research_loop(const std::vector<ActivityBlock>& blocks) {
  std::vector<const ActivityBlock*> ordered;
  for (const auto& b : blocks) ordered.push_back(&b);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const ActivityBlock* x, const ActivityBlock* y) { return x->start_time < y->start_time; });
  std::optional<std::string> start;
  int64_t seconds = 0;
  for (const ActivityBlock* b : ordered) {
    const std::string& cat = b->app_category;
    if (cat == "coding" || cat == "design" || cat == "writing") {
      start.reset();
      seconds = 0;
    } else if (cat == "browser") {
      if (!start) start = b->start_time;
      seconds += b->duration_sec;
    }
  }
  const double minutes = static_cast<double>(seconds) / 60.0;
  if (!start || minutes < kResearchLoopMin) return std::nullopt;
  return types::ResearchLoop{*start, minutes};
}

}  // namespace

bool is_classifiable_cluster(const TopicCluster& cluster, const std::vector<ActivityBlock>& blocks) {
  const auto members = members_by_start(cluster, blocks);
  if (members.size() < 2 || cluster.total_sec < 60) return false;
  if (std::all_of(members.begin(), members.end(), [](const ActivityBlock* b) { return b->app_category == "other"; }))
    return false;
  int64_t browser = 0, active = 0;
  for (const ActivityBlock* b : members) {
    if (b->app_category != "browser") continue;
    ++browser;
    if (b->browser_class == "active_browser") ++active;
  }
  return !(browser > 0 && active * 2 <= browser);
}

DeepWorkScore cluster_deep_work_score(const TopicCluster& cluster, const std::vector<ActivityBlock>& blocks) {
  const auto members = members_by_start(cluster, blocks);
  DeepWorkScore s;
  if (members.empty()) return s;
  double mean = 0.0;
  for (const ActivityBlock* b : members) mean += b->topic_consistency;
  mean /= static_cast<double>(members.size());
  s.topic_consistency = mean;
  if (members.size() >= 2) {
    double sum = 0.0;
    int pairs = 0;
    for (std::size_t i = 0; i + 1 < members.size(); ++i) {
      if (members[i]->centroid.empty() || members[i + 1]->centroid.empty()) continue;
      sum += embeddings::similarity(members[i]->centroid, members[i + 1]->centroid);
      ++pairs;
    }
    const double c = pairs > 0 ? sum / pairs : mean;
    s.topic_consistency = 0.5 * mean + 0.5 * c;
  }
  const double total = static_cast<double>(cluster.total_sec);
  s.duration_bonus = std::min(1.0, total / 60.0 / 20.0);
  int64_t span = parse_timestamp(members.back()->end_time) - parse_timestamp(members.front()->start_time);
  if (span <= 1) span = 1;
  const double sp = static_cast<double>(span);
  s.continuity = std::max(0.0, 1.0 - std::min(1.0, std::max(0.0, sp - total) / sp));
  s.score = 0.4 * s.topic_consistency + 0.3 * s.duration_bonus + 0.3 * s.continuity;
  if (std::any_of(members.begin(), members.end(),
                  [](const ActivityBlock* b) { return b->app_category == "browser"; })) {
    double typing = 0.0;
    for (const ActivityBlock* b : members) typing += b->typing_ratio;
    typing /= static_cast<double>(members.size());
    s.score *= 0.7 + 0.3 * std::min(1.0, typing / 0.3);
  }
  s.is_deep = s.score >= 0.65 && cluster.total_sec >= 1200;
  return s;
}

DayMetrics compute_daily_metrics(const std::vector<ActivityBlock>& blocks, const std::vector<TopicCluster>& clusters,
                                 std::string_view date) {
  DayMetrics out;
  DailyMetrics& m = out.metrics;
  m.date = std::string(date);
  for (const auto& b : blocks) m.total_sec += b.duration_sec;
  m.total_blocks = static_cast<int64_t>(blocks.size());
  m.total_clusters = static_cast<int64_t>(clusters.size());
  for (std::size_t i = 1; i < blocks.size(); ++i)
    if (blocks[i].app != blocks[i - 1].app) ++m.app_switches;
  const double hours = static_cast<double>(m.total_sec) / 3600.0;
  m.switches_per_hour = hours > 0.0 ? static_cast<double>(m.app_switches) / hours : 0.0;
  const int64_t free_switches = static_cast<int64_t>(hours * 20.0);
  m.estimated_lost_min = static_cast<double>(std::max<int64_t>(0, m.app_switches - free_switches)) * 2.5;
  if (!blocks.empty()) {
    const auto short_blocks = std::count_if(blocks.begin(), blocks.end(), [](const ActivityBlock& b) {
      return static_cast<double>(b.duration_sec) / 60.0 < 5.0;
    });
    m.fragmentation_pct = static_cast<double>(short_blocks) / static_cast<double>(blocks.size()) * 100.0;
    m.avg_block_min = static_cast<double>(m.total_sec) / static_cast<double>(blocks.size()) / 60.0;
  }
  std::vector<std::pair<std::string, int64_t>> apps;
  for (const auto& b : blocks) {
    m.cat_time[b.app_category] += b.duration_sec;
    auto it = std::find_if(apps.begin(), apps.end(), [&](const auto& p) { return p.first == b.app; });
    if (it == apps.end())
      apps.emplace_back(b.app, b.duration_sec);
    else
      it->second += b.duration_sec;
  }
  std::stable_sort(apps.begin(), apps.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
  if (apps.size() > kTopApps) apps.resize(kTopApps);
  m.top_apps = std::move(apps);
  m.research_loop = research_loop(blocks);

  for (const auto& c : clusters) {
    if (!is_classifiable_cluster(c, blocks)) continue;
    const DeepWorkScore s = cluster_deep_work_score(c, blocks);
    if (!s.is_deep) continue;
    const auto members = members_by_start(c, blocks);
    DeepWorkSession d;
    d.cluster_id = c.id;
    d.label = c.label;
    d.start_time = members.front()->start_time;
    d.end_time = members.back()->end_time;
    d.app = members.front()->app;
    d.duration_min = static_cast<double>(c.total_sec) / 60.0;
    d.score = s.score;
    d.topic_consistency = s.topic_consistency;
    d.duration_bonus = s.duration_bonus;
    d.continuity = s.continuity;
    for (const ActivityBlock* b : members) d.keywords.insert(d.keywords.end(), b->keywords.begin(), b->keywords.end());
    std::sort(d.keywords.begin(), d.keywords.end());
    d.keywords.erase(std::unique(d.keywords.begin(), d.keywords.end()), d.keywords.end());
    if (d.keywords.size() > kSessionKeywords) d.keywords.resize(kSessionKeywords);
    m.deep_work_total_min += d.duration_min;
    out.deep_work.push_back(std::move(d));
  }
  m.deep_work_count = static_cast<int64_t>(out.deep_work.size());
  return out;
}

}  // namespace app_lib::analytics::phase1::metrics
