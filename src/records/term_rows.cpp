#include "records/term_rows.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "base/logging.h"
#include "sqlite/savepoint.h"

namespace app_lib::records_db::term_rows {

namespace {

constexpr std::string_view kTermRowsLog = "app_lib::records_db";
// Beyond this many kept words, the least common go first.
constexpr int64_t kMaxKept = 10000;

Res<int64_t> count_of(sqlite::Connection& conn, std::string_view sql, const auto&... args) {
  auto n = sqlite::query_int64(conn, sql, args...);
  if (!n) return sqlite::fail_db(std::move(n));
  return n->value_or(0);
}

}  // namespace

Res<Lookup> Lookup::read(sqlite::Connection& conn, const std::vector<std::string>& words) {
  Lookup l;
  l.words_ = words;
  auto last = count_of(conn, "SELECT max(id) FROM ocr_records_fts_docsize");
  if (!last) return unexpected(std::move(last).error());
  l.last_id_ = *last;
  std::map<int64_t, int64_t> added_after;  // rows indexed after a kept count's last id
  for (const std::string& word : words) {
    auto st = conn.prepare("SELECT rows, table_rows, last_id FROM search_term_rows WHERE term = ?1");
    if (!st) return sqlite::fail_db(std::move(st));
    if (auto b = st->bind_all(word); !b) return sqlite::fail_db(std::move(b));
    auto row = st->step();
    if (!row) return sqlite::fail_db(std::move(row));
    if (!*row) {
      l.kept_.emplace_back();
      continue;
    }
    Kept k{st->column_int64(0), st->column_int64(1), st->column_int64(2), 0, 0};
    if (!added_after.count(k.last_id)) {
      auto n = count_of(conn, "SELECT count(*) FROM ocr_records_fts_docsize WHERE id > ?1", k.last_id);
      if (!n) return unexpected(std::move(n).error());
      added_after[k.last_id] = *n;
    }
    k.added_rows = added_after[k.last_id];
    if (k.added_rows > 0) {
      auto n = count_of(conn, "SELECT count(*) FROM ocr_records_fts WHERE ocr_records_fts MATCH ?1 AND rowid > ?2",
                        "\"" + word + "\"", k.last_id);
      if (!n) return unexpected(std::move(n).error());
      k.added_hits = *n;
    }
    l.kept_.emplace_back(k);
  }
  return l;
}

std::optional<int64_t> Lookup::known(std::size_t phrase, int64_t table_rows) const {
  if (phrase >= kept_.size() || !kept_[phrase]) return std::nullopt;
  const Kept& k = *kept_[phrase];
  // Every row the index holds beyond the count's came after it: nothing was removed or added below.
  if (k.table_rows + k.added_rows != table_rows) return std::nullopt;
  return k.rows + k.added_hits;
}

bool Lookup::any_common() const {
  return std::any_of(kept_.begin(), kept_.end(),
                     [](const std::optional<Kept>& k) { return k && k->rows >= kKeepFrom; });
}

void Lookup::keep(sqlite::Connection& conn, const sqlite::PhraseRows& learnt) const {
  if (conn.in_transaction() || learnt.rows.size() != words_.size()) return;
  struct Row {
    const std::string* term;
    int64_t rows;
  };
  std::vector<Row> out;
  bool new_term = false;
  for (std::size_t p = 0; p < words_.size(); ++p) {
    const bool had = kept_[p].has_value();
    if (learnt.counted[p] ? (learnt.rows[p] >= kKeepFrom || had) : (had && kept_[p]->added_rows >= kCatchUpAfter)) {
      out.push_back({&words_[p], learnt.rows[p]});
      new_term = new_term || !had;
    }
  }
  if (out.empty()) return;
  const auto waited = conn.set_busy_limit(std::chrono::milliseconds(0));
  auto r = sqlite::in_write_transaction(conn, "search_term_rows", [&]() -> Res<void> {
    for (const Row& row : out) {
      auto x = sqlite::execute(conn,
                               "INSERT OR REPLACE INTO search_term_rows (term, rows, table_rows, last_id) "
                               "VALUES (?1, ?2, ?3, ?4)",
                               *row.term, row.rows, learnt.table_rows, last_id_);
      if (!x) return sqlite::fail_db(std::move(x));
    }
    if (!new_term) return {};
    auto x = sqlite::execute(conn,
                             "DELETE FROM search_term_rows WHERE term IN (SELECT term FROM search_term_rows "
                             "ORDER BY rows DESC LIMIT -1 OFFSET ?1)",
                             kMaxKept);
    if (!x) return sqlite::fail_db(std::move(x));
    return {};
  });
  conn.set_busy_limit(waited);
  if (!r) log::debug(kTermRowsLog, "[records_db] search word counts not kept: {}", r.error().message());
}

}  // namespace app_lib::records_db::term_rows
