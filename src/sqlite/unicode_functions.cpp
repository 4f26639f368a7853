#include "sqlite/unicode_functions.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "base/text_util.h"

namespace app_lib::sqlite {
namespace {

std::string lower_valid(std::string_view s) { return text_util::to_lower_unicode(s); }

std::string name_key_valid(std::string_view text) {
  const std::string lower = lower_valid(text);
  std::vector<std::string> tokens;
  text_util::for_each_alnum_word(lower, [&](std::string_view w) { tokens.emplace_back(w); });
  std::sort(tokens.begin(), tokens.end());
  std::string out;
  for (const auto& t : tokens) {
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

// Shared body of the two SQL functions: NULL passes through, non-text or invalid UTF-8 fails.
template <std::string (*F)(std::string_view)>
void sql_text_fn(sqlite3_context* ctx, int argc, sqlite3_value** argv, const char* name) {
  if (argc != 1) {
    sqlite3_result_error(ctx, "wrong number of arguments", -1);
    return;
  }
  const int type = sqlite3_value_type(argv[0]);
  if (type == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  if (type != SQLITE_TEXT) {
    std::string msg = std::string(name) + ": argument is not text";
    sqlite3_result_error(ctx, msg.c_str(), -1);
    sqlite3_result_error_code(ctx, SQLITE_MISMATCH);
    return;
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const int len = sqlite3_value_bytes(argv[0]);
  std::string_view s(p ? p : "", static_cast<size_t>(len));
  if (!text_util::is_valid_utf8(s)) {
    std::string msg = std::string(name) + ": argument is not valid UTF-8";
    sqlite3_result_error(ctx, msg.c_str(), -1);
    sqlite3_result_error_code(ctx, SQLITE_MISMATCH);
    return;
  }
  const std::string out = F(s);
  sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void sql_lower_unicode(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  sql_text_fn<lower_valid>(ctx, argc, argv, "lower_unicode");
}
void sql_name_key(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  sql_text_fn<name_key_valid>(ctx, argc, argv, "name_key");
}
// lower_unicode_or_null(x): lower_unicode(x), but NULL instead of failing on anything but valid
// UTF-8 text; for triggers, where a failure would refuse the row being written.
void sql_lower_unicode_or_null(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 1 || sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const auto lower = lower_unicode(std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0]))));
  if (!lower) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_text64(ctx, lower->data(), lower->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// name_key_or_null(x): name_key(x), but NULL instead of failing; for expression indexes, where a
// failure would refuse the row (or the whole index when it is built over old rows).
void sql_name_key_or_null(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 1 || sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const std::string_view s(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0])));
  if (!text_util::is_valid_utf8(s)) {
    sqlite3_result_null(ctx);
    return;
  }
  const std::string key = name_key_valid(s);
  sqlite3_result_text64(ctx, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

std::optional<std::string> lower_unicode(std::string_view text) {
  if (!text_util::is_valid_utf8(text)) return std::nullopt;
  return lower_valid(text);
}

std::string name_key(std::string_view text) {
  if (!text_util::is_valid_utf8(text)) return std::string();
  return name_key_valid(text);
}

Res<void> register_unicode_functions(Connection& conn) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  int rc = sqlite3_create_function_v2(conn.handle(), "lower_unicode", 1, flags, nullptr, sql_lower_unicode, nullptr,
                                      nullptr, nullptr);
  if (rc != SQLITE_OK) return unexpected(to_error(conn.last_error()));
  rc = sqlite3_create_function_v2(conn.handle(), "name_key", 1, flags, nullptr, sql_name_key, nullptr, nullptr,
                                  nullptr);
  if (rc != SQLITE_OK) return unexpected(to_error(conn.last_error()));
  rc = sqlite3_create_function_v2(conn.handle(), "lower_unicode_or_null", 1, flags, nullptr, sql_lower_unicode_or_null,
                                  nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return unexpected(to_error(conn.last_error()));
  rc = sqlite3_create_function_v2(conn.handle(), "name_key_or_null", 1, flags, nullptr, sql_name_key_or_null, nullptr,
                                  nullptr, nullptr);
  if (rc != SQLITE_OK) return unexpected(to_error(conn.last_error()));
  return {};
}

Res<Connection> open_keyed(const std::filesystem::path& path, std::string_view key_hex, std::string_view tail) {
  auto c = Connection::open(path);
  if (!c) return fail_db(std::move(c));
  if (auto r = keyed_batch(*c, key_hex, tail); !r) return fail_db(std::move(r));
  if (auto r = register_unicode_functions(*c); !r) return unexpected(std::move(r).error());
  return std::move(*c);
}

}  // namespace app_lib::sqlite
