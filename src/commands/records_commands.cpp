#include "commands/records_commands.h"

#include <algorithm>

#include "apps/app_categories.h"
#include "json/atomic_io.h"
#include "json/json.h"
#include "records/records_db.h"

namespace app_lib::records_commands {

namespace {

int64_t clamp_limit(uint64_t limit) { return int64_t(std::min(limit, kMaxListRows)); }

}  // namespace

Res<std::string> get_recent_records(const OpenDb& open, uint64_t limit) {
  auto conn = open();
  if (!conn) return Unexpected<Error>{std::move(conn).error()};
  auto rows = records_db::load_recent_records(*conn, clamp_limit(limit), /*keyframes_only=*/true);
  if (!rows) return Unexpected<Error>{std::move(rows).error()};
  return json::to_text(*rows);
}

Res<std::string> search_records(const OpenDb& open, std::string_view query, uint64_t limit,
                                const CancellationToken& cancel) {
  if (records_db::fts_query(query).empty()) return std::string("[]");
  auto conn = open();
  if (!conn) return Unexpected<Error>{std::move(conn).error()};
  auto hits = records_db::search_fts(*conn, query, clamp_limit(limit), cancel);
  if (!hits) return Unexpected<Error>{std::move(hits).error()};
  return json::to_text(*hits);
}

std::string get_app_categories(const std::filesystem::path& data_dir) {
  return json::to_text(app_categories::load_categories_config(data_dir));
}

Res<std::string> save_app_categories(const std::filesystem::path& data_dir, const AppCategoriesConfig& config) {
  if (auto r = atomic_io::write_json_atomic(data_dir / "app_categories.json", config); !r)
    return Unexpected<Error>{std::move(r).error()};
  return std::string("null");
}

}  // namespace app_lib::records_commands
