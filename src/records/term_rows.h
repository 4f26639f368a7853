#pragma once
// How many keyframes hold a searched word, kept in records.db (search_term_rows) between searches:
// the ranking needs that count for every word of a query, and counting it is a pass over the
// word's whole index entry, which for a word on nearly every screen is thousands of pages.
//
// A kept count stays exact: while the index has only grown since (capture appends the newest
// keyframes), it is brought up to date by counting the word among the keyframes added since,
// a short step in the index; once rows were removed (storage clean-up) or came in below the newest,
// the word is counted again. Only words worth it are kept (a rare word's pass is short).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "sqlite/fts_rank.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::records_db::term_rows {

// Counts above this are kept; below it a pass over the word's entry reads a few pages at most.
inline constexpr int64_t kKeepFrom = 4000;
// A kept count is written again once this many keyframes came after it.
inline constexpr int64_t kCatchUpAfter = 1000;

// One search's view of the kept counts, read inside the search's read transaction.
class Lookup {
 public:
  // `words` are the query's phrases, in their order in the MATCH expression.
  static Res<Lookup> read(sqlite::Connection& conn, const std::vector<std::string>& words);

  // For PhraseRows::known: the kept count brought up to date, when the index only grew since.
  std::optional<int64_t> known(std::size_t phrase, int64_t table_rows) const;

  // Whether a word of the query is kept as one on many screens (its pass through the index is long).
  bool any_common() const;

  // Writes what is worth keeping of what the ranking learnt (outside any transaction). A cache:
  // when another connection holds the write lock this gives up at once, a failure is only logged.
  void keep(sqlite::Connection& conn, const sqlite::PhraseRows& learnt) const;

 private:
  struct Kept {
    int64_t rows = 0;        // keyframes holding the word when it was counted
    int64_t table_rows = 0;  // keyframes in the index then
    int64_t last_id = 0;     // the index's highest rowid then
    int64_t added_rows = 0;  // keyframes indexed after last_id, now
    int64_t added_hits = 0;  // of them, those holding the word
  };
  std::vector<std::string> words_;
  std::vector<std::optional<Kept>> kept_;
  int64_t last_id_ = 0;  // the index's highest rowid now
};

}  // namespace app_lib::records_db::term_rows
