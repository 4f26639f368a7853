#include "analytics/db/goals.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "base/logging.h"
#include "base/text_util.h"
#include "sqlite/savepoint.h"

namespace fs = std::filesystem;

namespace app_lib::analytics_db {

namespace {

constexpr std::string_view kGoalsTarget = "app_lib::analytics_db";
constexpr const char* kInsertGoal =
    "INSERT INTO goals (date, id, sort_order, label, status, analysis) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

std::optional<std::string> analysis_json(const std::optional<GoalAnalysis>& a) {
  if (!a) return std::nullopt;
  return json::to_text(*a);
}

// Inserts the goals numbered from `first_order` upwards.
Res<void> insert_goals(sqlite::Connection& conn, std::string_view date, const std::vector<GoalItem>& goals,
                       int64_t first_order) {
  auto st = conn.prepare(kInsertGoal);
  if (!st) return sqlite::fail_db(std::move(st));
  int64_t order = first_order;
  for (const auto& g : goals) {
    st->reset();
    if (auto b = st->bind_all(date, g.id, order++, g.label, g.status, analysis_json(g.analysis)); !b)
      return sqlite::fail_db(std::move(b));
    if (auto r = st->run(); !r) return sqlite::fail_db(std::move(r));
  }
  return {};
}

}  // namespace

Res<std::vector<GoalItem>> load_goals(sqlite::Connection& conn, std::string_view date) {
  auto st = conn.prepare("SELECT id, label, status, analysis FROM goals WHERE date = ?1 ORDER BY sort_order");
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind(1, date); !b) return sqlite::fail_db(std::move(b));
  std::vector<GoalItem> out;
  for (;;) {
    auto row = st->step();
    if (!row) return sqlite::fail_db(std::move(row));
    if (!*row) break;
    if (st->is_null(0) || st->is_null(1)) return fail("goals row without id or label");
    GoalItem g;
    g.id = st->column_text(0);
    g.label = st->column_text(1);
    g.status = st->column_opt_text(2);
    if (auto text = st->column_opt_text(3)) {
      if (auto a = json::from_text<GoalAnalysis>(*text)) g.analysis = std::move(*a);
    }
    out.push_back(std::move(g));
  }
  return out;
}

Res<void> save_goals(sqlite::Connection& conn, std::string_view date, const std::vector<GoalItem>& goals) {
  return sqlite::in_savepoint(conn, "save_goals", [&]() -> Res<void> {
    if (auto d = sqlite::execute(conn, "DELETE FROM goals WHERE date = ?1", date); !d)
      return sqlite::fail_db(std::move(d));
    return insert_goals(conn, date, goals, 0);
  });
}

Res<void> append_goals(sqlite::Connection& conn, std::string_view date, const std::vector<GoalItem>& goals) {
  if (goals.empty()) return {};
  // The new goals go after the day's last: read and written under the write lock.
  return sqlite::in_write_transaction(conn, "append_goals", [&]() -> Res<void> {
    auto m = sqlite::query_int64(conn, "SELECT COALESCE(MAX(sort_order), -1) FROM goals WHERE date = ?1", date);
    if (!m) return sqlite::fail_db(std::move(m));
    return insert_goals(conn, date, goals, m->value_or(-1) + 1);
  });
}

Res<std::vector<std::string>> list_goal_dates(sqlite::Connection& conn) {
  std::vector<std::string> out;
  auto st = conn.prepare("SELECT DISTINCT date FROM goals ORDER BY date DESC");
  if (!st) return sqlite::fail_db(std::move(st));
  for (;;) {
    auto row = st->step();
    if (!row) return sqlite::fail_db(std::move(row));
    if (!*row) break;
    if (st->column_type(0) == 3 /* SQLITE_TEXT */) out.push_back(st->column_text(0));
  }
  return out;
}

Res<void> update_goal_analysis(sqlite::Connection& conn, std::string_view date, std::string_view goal_id,
                               std::string_view status, const GoalAnalysis& analysis) {
  const std::string text = json::to_text(analysis);
  auto r = sqlite::execute(conn, "UPDATE goals SET status = ?1, analysis = ?2 WHERE date = ?3 AND id = ?4", status,
                           text, date, goal_id);
  if (!r) return sqlite::fail_db(std::move(r));
  return {};
}

Res<void> import_goals_json_once(sqlite::Connection& conn, const fs::path& data_dir) {
  auto done = sqlite::query_int64(conn, "SELECT COUNT(*) FROM schema_migrations WHERE name = 'goals_json_import'");
  if (done && done->value_or(0) > 0) return {};

  const fs::path dir = data_dir / "goals";
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = text_util::utf8_lossy(it->path().filename().string());
    constexpr std::string_view kExt = ".json";
    if (name.size() <= 4 || !name.ends_with(kExt)) continue;
    const std::string day = name.substr(0, name.size() - kExt.size());
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) continue;
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) continue;
    auto file = json::from_text<analytics::goal_agent::GoalsFile>(buf.str());
    if (!file) continue;
    (void)save_goals(conn, day, file->goals);
    log::info(kGoalsTarget, "Migrated goals for {} from JSON to SQLite", day);
  }

  auto m = sqlite::execute(conn, "INSERT OR IGNORE INTO schema_migrations (name) VALUES ('goals_json_import')");
  if (!m) return sqlite::fail_db(std::move(m));
  return {};
}

}  // namespace app_lib::analytics_db
