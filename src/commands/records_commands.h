#pragma once
// Command bodies over records.db and the application-category file. Each body opens its own
// connection through `open` and answers compact JSON, or an error whose message is the reply.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "apps/app_identifier.h"
#include "base/cancel.h"
#include "base/error.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::records_commands {

using OpenDb = std::function<Res<sqlite::Connection>()>;

// The most rows a list command answers, whatever limit the page sends: each row carries a whole
// screen's text, so a limit near the 64-bit maximum would otherwise read the whole database.
inline constexpr uint64_t kMaxListRows = 5000;

// The newest keyframes, newest first; the limit is capped at kMaxListRows.
Res<std::string> get_recent_records(const OpenDb& open, uint64_t limit);
// Hits best first (at most kMaxListRows); a query without letters or digits answers [] without
// opening anything.
Res<std::string> search_records(const OpenDb& open, std::string_view query, uint64_t limit,
                                const CancellationToken& cancel = CancellationToken::none());
// The category table of the data folder, completed from the built-in table.
std::string get_app_categories(const std::filesystem::path& data_dir);
// Stores the table as given (pretty-printed, atomically).
Res<std::string> save_app_categories(const std::filesystem::path& data_dir, const AppCategoriesConfig& config);

}  // namespace app_lib::records_commands
