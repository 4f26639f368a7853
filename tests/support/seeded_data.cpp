#include "support/seeded_data.h"

#include <stdexcept>

#include "analytics/db/analytics_db.h"
#include "analytics/db/activity.h"
#include "analytics/db/entities.h"
#include "analytics/db/goals.h"
#include "analytics/db/hourly.h"
#include "records/records_db.h"
#include "settings/settings_file.h"
#include "capture/screenshot.h"
#include "support/episode_rows.h"
#include "capture/worker.h"

namespace test_support {
namespace fs = std::filesystem;
using namespace app_lib;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::system_clock;

namespace {

template <class R>
auto must(R&& r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().to_string());
  if constexpr (!std::is_void_v<typename std::decay_t<R>::value_type>) return std::move(*r);
}

struct App {
  const char* name;
  const char* category;
  const char* title;
  const char* text;
};
// Invented applications, each with what its window showed.
const App kApps[] = {
    {"Quillpad", "coding", "export_dialog.cpp - harbor-lane", "void ExportDialog::render() { layout.columns = 3; }"},
    {"Tern Browser", "browsing", "Release checklist - Harbor Lane wiki",
     "Release checklist: sign the archive, update notes"},
    {"Lumen Mail", "communication", "Re: Export dialog review - Mira Okafor",
     "Mira Okafor wrote: the export dialog looks good"},
    {"Harbor Terminal", "coding", "ctest --output-on-failure", "100% tests passed, 0 tests failed out of 212"},
};

// A small picture with the application's colour band, so each record has a real screenshot.
screenshot::Frame picture(int seed) {
  screenshot::Frame f;
  f.width = 320, f.height = 200;
  f.rgba.resize(std::size_t(f.width) * f.height * 4);
  const std::uint8_t band[4][3] = {{59, 111, 224}, {46, 158, 106}, {217, 119, 6}, {124, 58, 237}};
  for (std::uint32_t y = 0; y < f.height; ++y)
    for (std::uint32_t x = 0; x < f.width; ++x) {
      std::uint8_t* p = &f.rgba[(std::size_t(y) * f.width + x) * 4];
      const bool header = y<28, line = y> 40 && (y % 14) < 6 && x > 16 && x < 40u + (x * 7 + seed * 31) % 260;
      const auto& c = band[seed % 4];
      p[0] = header ? c[0] : line ? 90 : 246;
      p[1] = header ? c[1] : line ? 96 : 247;
      p[2] = header ? c[2] : line ? 104 : 249;
      p[3] = 255;
    }
  return f;
}

}  // namespace

SeededData seed_data_folder(const fs::path& data_dir, const sqlite::KeySource& keys, system_clock::time_point now) {
  SeededData out;
  fs::create_directories(data_dir);
  out.today = worker::format_local(now, "%Y-%m-%d");
  const auto day_start = [&](system_clock::time_point t) {
    // Back to local midnight by whole hours and minutes of the local clock.
    const int h = std::stoi(worker::format_local(t, "%H")), m = std::stoi(worker::format_local(t, "%M"));
    return t - hours(h) - minutes(m);
  };
  const auto midnight = day_start(now);
  const int now_hour = std::stoi(worker::format_local(now, "%H"));

  // Records: four an hour for up to the last six hours of today, each with its screenshot.
  auto records = must(records_db::open_db(data_dir, keys), "records.db");
  for (int h = std::max(0, now_hour - 5); h <= now_hour; ++h) out.hours.push_back(h);
  int n = 0;
  for (int h : out.hours)
    for (int q = 0; q < 4; ++q, ++n) {
      const auto t = midnight + hours(h) + minutes(q * 13 + 2);
      if (t > now) continue;
      const App& app = kApps[n % 4];
      OcrRecord r;
      r.timestamp = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
      r.datetime = worker::format_local(t, "%Y-%m-%dT%H:%M:%S");
      r.app = app.name;
      r.window_title = app.title;
      r.ocr_text = app.text;
      const fs::path shot = data_dir / "screenshots" / out.today / (worker::format_local(t, "%H-%M-%S") + ".webp");
      fs::create_directories(shot.parent_path());
      must(screenshot::save_screenshot(picture(n), shot), "screenshot");
      r.screenshot_path = shot.string();
      r.screen_hash = 0x9e3779b97f4a7c15ull * std::uint64_t(n + 1);
      must(records_db::insert_keyframe(records, r), "record");
      ++out.records;
    }

  auto an = must(analytics_db::open_db(data_dir, keys), "analytics.db");
  // Daily metrics and the hour x weekday grid for two weeks, today last.
  for (int d = 13; d >= 0; --d) {
    const std::string date = worker::format_local(midnight - hours(24 * d) + hours(12), "%Y-%m-%d");
    out.days.push_back(date);
    analytics_db::DailyMetrics m;
    m.date = date;
    m.total_sec = (4 + (d * 5) % 4) * 3600 + d * 300;
    m.total_blocks = 20 + d % 7;
    m.total_clusters = 6 + d % 3;
    m.app_switches = 80 + (d * 17) % 60;
    m.switches_per_hour = double(m.app_switches) / (double(m.total_sec) / 3600.0);
    m.estimated_lost_min = 10.0 + d % 5 * 4;
    m.deep_work_count = 1 + d % 3;
    m.deep_work_total_min = 50.0 + (d * 13) % 70;
    m.fragmentation_pct = 20.0 + (d * 7) % 30;
    m.avg_block_min = 12.0 + d % 4;
    m.cat_time = {{"coding", m.total_sec / 2}, {"communication", m.total_sec / 5}, {"browsing", m.total_sec / 4}};
    m.top_apps = {{"Quillpad", m.total_sec / 3},
                  {"Harbor Terminal", m.total_sec / 6},
                  {"Tern Browser", m.total_sec / 4},
                  {"Lumen Mail", m.total_sec / 5}};
    must(analytics_db::save_daily_metrics(an, date, m, {}, app_lib::system_clock().unix_seconds()), "daily metrics");
    std::vector<analytics_db::HeatmapCell> cells;
    for (std::uint32_t h = 8; h < 18; ++h) {
      analytics_db::HeatmapCell c;
      c.date = date, c.hour = h;
      c.total_sec = 1800 + std::int64_t((h * 7 + d * 11) % 18) * 100;
      c.engaged_sec = c.total_sec * 3 / 4;
      c.deep_sec = (h % 3 == 0) ? c.total_sec / 2 : 0;
      c.block_count = 2 + h % 3;
      cells.push_back(c);
    }
    must(analytics_db::save_hourly_productivity(an, date, cells), "hourly productivity");
  }

  // Today's analysed hours with their ranked activities, and an episode note for the first one.
  const char* labels[][2] = {{"Export dialog layout", "Reworked the export dialog's three-column layout."},
                             {"Release checklist", "Went through the Harbor Lane release checklist."},
                             {"Review with Mira", "Answered Mira Okafor's review of the export dialog."}};
  for (int h : out.hours) {
    analytics_db::HourlySlot slot;
    slot.date = out.today;
    slot.hour = std::uint32_t(h);
    slot.status = analytics::hourly::SlotStatus::ok;
    slot.n_records = 4;
    slot.k = 2;
    slot.active_min = 40.0 + h % 3 * 5;
    for (int rank = 1; rank <= 2; ++rank) {
      analytics_db::HourlyAnchor a;
      a.date = out.today;
      a.hour = std::uint32_t(h);
      a.rank = rank;
      const auto& l = labels[(h + rank) % 3];
      a.activity_label = l[0];
      a.activity_summary = l[1];
      a.duration_min = rank == 1 ? 28.0 : 14.0;
      const auto t = midnight + hours(h);
      a.first_seen_ts = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count() + 120;
      a.last_seen_ts = a.first_seen_ts + std::int64_t(a.duration_min * 60);
      a.top_app = kApps[(h + rank) % 4].name;
      a.top_app_category = kApps[(h + rank) % 4].category;
      a.top_apps = {a.top_app, kApps[(h + rank + 1) % 4].name};
      slot.anchors.push_back(a);
    }
    must(analytics_db::save_hourly_slot(an, slot), "hourly slot");
    auto e = db_test::episode(out.today, std::uint32_t(h), 1);
    e.title = slot.anchors[0].activity_label;
    e.gist = slot.anchors[0].activity_summary;
    e.what_done_json = R"(["Moved the format picker into the first column","Ran the export tests"])";
    e.entities_json = R"([{"name":"Harbor Lane","note":"export dialog"},{"name":"Mira Okafor","note":"reviewer"}])";
    e.open_questions_json = R"(["Should the dialog remember the last format?"])";
    db_test::write_episode(an, e);
  }

  // Goals for today, one of them closed.
  out.goals = {"Ship the export dialog", "Answer the release review", "Plan the next sprint"};
  std::vector<analytics::goal_agent::GoalItem> goals;
  for (std::size_t i = 0; i < out.goals.size(); ++i) {
    analytics::goal_agent::GoalItem g;
    g.id = "goal-" + std::to_string(i + 1);
    g.label = out.goals[i];
    if (i == 1) g.status = "manually_closed";
    goals.push_back(g);
  }
  must(analytics_db::save_goals(an, out.today, goals), "goals");

  // Entities of the memory graph.
  struct Ent {
    const char* name;
    const char* type;
    const char* definition;
    const char* facts;
    const char* related;
  };
  const Ent ents[] = {
      {"Harbor Lane", "project", "The desktop app whose export dialog is being reworked.",
       R"(["Release planned for Friday","Export dialog has three columns"])", R"(["Mira Okafor","Quillpad"])"},
      {"Mira Okafor", "person", "Reviews the export dialog changes.", R"(["Prefers small pull requests"])",
       R"(["Harbor Lane"])"},
      {"Quillpad", "tool", "The code editor used for Harbor Lane.", "[]", R"(["Harbor Lane"])"},
      {"Release checklist", "document", "Steps before each Harbor Lane release.", R"(["Sign the archive"])",
       R"(["Harbor Lane"])"},
      {"Export formats", "concept", "", "[]", "[]"},
  };
  const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  for (const auto& x : ents) {
    analytics_db::EntityRow r;
    r.canonical_name = x.name;
    r.entity_type = x.type;
    r.sources_count = 3;
    r.last_updated = stamp - 600;
    r.definition = x.definition;
    r.key_facts_json = x.facts;
    r.related_json = x.related;
    must(analytics_db::upsert_entity(an, r), "entity");
    out.entities.push_back(x.name);
  }
  return out;
}

void settle_first_run() {
  auto r = app_lib::storage::update_settings([](app_lib::AppSettings& s) {
    s.first_run_setup_done = true;
    s.onboarding = app_lib::OnboardingState{.tour_completed = true, .dismissed = true, .checklist = {}};
  });
  if (!r) throw std::runtime_error("settings: " + r.error().message());
}

}  // namespace test_support
