#pragma once
// An FTS5 ranking function with FTS5's own bm25() formula (k1 1.2, b 0.75, every column weighing
// 1, the same score to the last bit), which takes each phrase's number of matching rows from the
// caller where the caller knows it. bm25() counts those rows on every query, a pass over the
// phrase's whole index entry: for a word found in nearly every row, thousands of pages.
//
//   register_known_rows_rank(conn, "my_rank");
//   PhraseRows rows{.known = ...};
//   auto st = conn.prepare("SELECT rowid, my_rank(t, ?2) AS r FROM t WHERE t MATCH ?1 ORDER BY r");
//   bind_phrase_rows(*st, 2, rows);
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/error.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::sqlite {

// What a query's ranking knows of its phrases (in the MATCH expression's order). It may serve
// several statements with the same MATCH in one read transaction: what the first learnt, the next
// ones reuse.
struct PhraseRows {
  // Asked once per phrase with the table's row count: the rows holding the phrase, when known.
  std::function<std::optional<int64_t>(std::size_t phrase, int64_t table_rows)> known;
  // Filled in by the function: the table's rows, each phrase's count and whether it was counted
  // here (a pass over the index) rather than known.
  int64_t table_rows = -1;
  std::vector<int64_t> rows;
  std::vector<bool> counted;
  // The rows the function ranked.
  int64_t ranked = 0;
};

// Registers the auxiliary function `name`(fts_table, phrase_rows) with the connection's FTS5. The
// name must be a fixed identifier and stay alive as long as the connection.
Res<void> register_known_rows_rank(Connection& conn, const char* name);

// Binds `rows` as the function's second argument; it must outlive the statement's steps.
DbResult<void> bind_phrase_rows(Statement& st, int idx, PhraseRows& rows);

}  // namespace app_lib::sqlite
