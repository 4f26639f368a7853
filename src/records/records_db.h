#pragma once
// records.db: one row per capture tick (heartbeat or keyframe), the external-content full-text
// index over the keyframes, every query the rest of the application runs on it, and the one-time
// import of the JSON capture files of earlier versions.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/db_conn_holder.h"
#include "base/cancel.h"
#include "base/error.h"
#include "base/text_util.h"
#include "json/json.h"
#include "records/ocr_record.h"
#include "sqlite/key_source.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::records_db {

using sqlite::Connection;

// One full-text search result; the search command replies with a list of them.
struct OcrSearchHit {
  std::int64_t timestamp = 0;
  std::string datetime;
  std::string app;
  std::string window_title;
  std::optional<std::string> screenshot_path;
  std::optional<std::string> ocr_text;
  std::string snippet;
  double rank = 0.0;
  bool operator==(const OcrSearchHit&) const = default;
};

constexpr auto json_record(OcrSearchHit*) {
  using json::field;
  using R = OcrSearchHit;
  return json::record<R>("OcrSearchHit", field("timestamp", &R::timestamp), field("datetime", &R::datetime),
                         field("app", &R::app), field("window_title", &R::window_title),
                         field("screenshot_path", &R::screenshot_path), field("ocr_text", &R::ocr_text),
                         field("snippet", &R::snippet), field("rank", &R::rank));
}

inline constexpr std::string_view kDbFile = "records.db";

// The message returned when records.db exists but no key is stored.
extern const char* const kKeyLossMessage;

// Opens (creating when missing, and the data folder with it) records.db in the data folder, keyed
// with the key from `keys`, or plain when the file carries the rollback marker; brings the schema
// up to date and fills the full-text index once. A key store that cannot be read is an error of
// its own (db_key::keyring_unreadable), never the key-loss message. The application passes
// db_key::default_source().
Res<Connection> open_db(const std::filesystem::path& data_dir, const sqlite::KeySource& keys);

// The schema (two idempotent batches) and the SQL function its triggers and view call
// (stored_text). Run by open_db.
Res<void> init_schema(Connection& conn);

Res<void> insert_heartbeat(Connection& conn, int64_t timestamp, std::string_view datetime, std::string_view app,
                           std::string_view window_title, uint64_t screen_hash);
// A keyframe whose second already holds a heartbeat replaces it; one that meets a keyframe is
// ignored.
Res<void> insert_keyframe(Connection& conn, const OcrRecord& record);

Res<std::vector<OcrRecord>> load_recent_records(Connection& conn, int64_t limit, bool keyframes_only);
Res<std::vector<OcrRecord>> load_records_for_date(Connection& conn, std::string_view date, bool keyframes_only);
Res<std::vector<std::string>> list_record_dates(Connection& conn);
bool has_keyframes(Connection& conn, std::string_view date);
std::optional<int64_t> last_timestamp_for_date(Connection& conn, std::string_view date);
std::vector<int> hours_with_records(Connection& conn, std::string_view date);
Res<int64_t> count_keyframes_in_hour(Connection& conn, std::string_view date, int hour);

// Bounds of a search query: what lies beyond them is ignored.
inline constexpr size_t kMaxQueryBytes = text_util::kMaxSearchBytes;
inline constexpr size_t kMaxQueryTerms = text_util::kMaxSearchWords;

// The FTS5 query built from free text (the first kMaxQueryBytes, in NFC): each alphanumeric word
// as a quoted phrase, all required, a repeated word once, at most kMaxQueryTerms words. Empty when
// the text has no words.
std::string fts_query(std::string_view text);
// Connections beside a search's own that each rank the matches of one span of time, at once, when
// a query holds a word on many screens: its pass through the index is then shared among cores.
// They are opened when a search first needs them and live as long as this; not for two searches at
// once.
class SearchHelpers {
 public:
  using Open = std::function<Res<Connection>()>;
  SearchHelpers(Open open, std::size_t count);
  SearchHelpers(const SearchHelpers&) = delete;
  SearchHelpers& operator=(const SearchHelpers&) = delete;
  // One fewer than the cores, at most 3.
  static std::size_t default_count();

  std::size_t size() const { return conns_.size(); }
  // The i-th helper, opened now if it is not yet; an open that failed is tried again next search.
  Res<Connection*> at(std::size_t i);

 private:
  Open open_;
  std::vector<std::optional<Connection>> conns_;
};

// Hits best first. The snippet is HTML: the text escaped (&, <, >), the matched words in
// <mark>…</mark>. A cancelled token stops the query ("search cancelled"). The connection's page
// cache may grow to 64 MiB for it and stays so until the connection closes or is set back; so may
// the helpers', which share the ranking when given (the hits are the same).
Res<std::vector<OcrSearchHit>> search_fts(Connection& conn, std::string_view query, int64_t limit,
                                          const CancellationToken& cancel = CancellationToken::none(),
                                          SearchHelpers* helpers = nullptr);

Res<void> backfill_fts_once(Connection& conn);
// Once per file (run by open_db): the blocks of keyframes stored as JSON by earlier versions are
// rewritten in the compact form, the full-text index in leaves that fit an encrypted page.
Res<void> compact_boxes_once(Connection& conn);

// Imports <data>/records/*.json once, then renames the folder to records.migrated.
Res<void> migrate_json_records(const std::filesystem::path& data_dir, const sqlite::KeySource& keys);

// The search command's job: opens records.db first, then searches; the error is the outermost
// message only.
Result<std::vector<OcrSearchHit>, std::string> search_records_job(
    const std::filesystem::path& data_dir, const sqlite::KeySource& keys, std::string_view query, int64_t limit,
    const CancellationToken& cancel = CancellationToken::none());

// The same over a connection kept open between searches (`readers`, opened with open_db; not the
// capture path's holder, so that a search never waits on a capture write): an encrypted open costs
// several times the query itself (key derivation, schema read, marker read), a held connection
// pays it once; its page cache goes back to the default size after each search. The database is
// still opened before the query is looked at.
Result<std::vector<OcrSearchHit>, std::string> search_records_job(
    db_conn_holder::DbConnHolder& readers, const std::filesystem::path& data_dir, std::string_view query, int64_t limit,
    const CancellationToken& cancel = CancellationToken::none());

}  // namespace app_lib::records_db
