#include "commands/records_commands.h"

#include <algorithm>

#include "apps/app_categories.h"
#include "json/atomic_io.h"
#include "json/json.h"
#include "commands/command_facts.h"
#include "commands/context_deps.h"
#include "commands/registry.h"
#include "commands/wings.h"
#include "records/current_session.h"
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
  records_db::SearchHelpers helpers(open, records_db::SearchHelpers::default_count());
  auto hits = records_db::search_fts(*conn, query, clamp_limit(limit), cancel, &helpers);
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

// ---- the rows: each command of this wing and its body ----

namespace app_lib {

namespace {

namespace rc = records_commands;
using ipc::json_reply;
using ipc::JsonText;

// The session of the newest 500 records.
Res<std::string> current_session_text(const DbOpener& open) {
  auto conn = open();
  if (!conn) return unexpected(std::move(conn.error()));
  auto recs = records_db::load_recent_records(*conn, 500, true);
  if (!recs) return unexpected(std::move(recs.error()));
  return current_session::serialize_session(current_session::compute(*recs));
}

Res<JsonText> get_current_session(const CommandContext& c) {
  return json_reply(current_session_text(records_opener(c)));
}
Res<JsonText> get_recent_records(const CommandContext& c, std::uint64_t limit) {
  return json_reply(rc::get_recent_records(records_opener(c), limit));
}

}  // namespace

void add_records_commands(CommandRegistry& reg) {
  reg.add<cmd::get_current_session>(get_current_session);
  reg.add<cmd::get_recent_records>(get_recent_records);
  // A search typed further makes the one still running stale: it is stopped.
  reg.add<cmd::search_records>([searches = std::make_shared<SupersedingTokens>()](
                                   const CommandContext& c, std::string query, std::uint64_t limit) -> Res<JsonText> {
    return json_reply(rc::search_records(records_opener(c), query, limit, searches->next()));
  });
}

}  // namespace app_lib
