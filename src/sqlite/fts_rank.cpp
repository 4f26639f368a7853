#include "sqlite/fts_rank.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace app_lib::sqlite {

namespace {

constexpr const char* kRowsPointer = "app_lib_phrase_rows";

// What one statement computes once: the table's mean row length and each phrase's IDF.
struct QueryFigures {
  double avgdl = 0;
  std::vector<double> idf;
  std::vector<double> freq;  // per row, reused
};

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* n) {
  ++*static_cast<int64_t*>(n);
  return SQLITE_OK;
}

int query_figures(const Fts5ExtensionApi* api, Fts5Context* fts, PhraseRows& known, QueryFigures** out) {
  if (auto* had = static_cast<QueryFigures*>(api->xGetAuxdata(fts, 0))) {
    *out = had;
    return SQLITE_OK;
  }
  const int phrases = api->xPhraseCount(fts);
  sqlite3_int64 n_rows = 0, n_tokens = 0;
  int rc = api->xRowCount(fts, &n_rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &n_tokens);
  if (rc != SQLITE_OK) return rc;
  if (known.table_rows != n_rows || known.rows.size() != static_cast<std::size_t>(phrases)) {
    known.table_rows = n_rows;
    known.rows.assign(static_cast<std::size_t>(phrases), -1);
    known.counted.assign(static_cast<std::size_t>(phrases), false);
  }
  auto figures = std::unique_ptr<QueryFigures>(new (std::nothrow) QueryFigures);
  if (!figures) return SQLITE_NOMEM;
  figures->avgdl = static_cast<double>(n_tokens) / static_cast<double>(n_rows);
  figures->freq.assign(static_cast<std::size_t>(phrases), 0.0);
  for (int i = 0; i < phrases; ++i) {
    const auto p = static_cast<std::size_t>(i);
    if (known.rows[p] < 0) {
      std::optional<int64_t> given = known.known ? known.known(p, n_rows) : std::nullopt;
      if (given) {
        known.rows[p] = *given;
      } else {
        int64_t hits = 0;
        if ((rc = api->xQueryPhrase(fts, i, &hits, count_row)) != SQLITE_OK) return rc;
        known.rows[p] = hits;
        known.counted[p] = true;
      }
    }
    // As bm25(): a phrase in more than half of the rows would weigh less than nothing.
    const sqlite3_int64 n_hit = known.rows[p];
    double idf = std::log((n_rows - n_hit + 0.5) / (n_hit + 0.5));
    if (idf <= 0.0) idf = 1e-6;
    figures->idf.push_back(idf);
  }
  // The engine owns the figures from here on, and frees them itself when it cannot keep them.
  QueryFigures* kept = figures.release();
  if ((rc = api->xSetAuxdata(fts, kept, [](void* p) { delete static_cast<QueryFigures*>(p); })) != SQLITE_OK) return rc;
  *out = kept;
  return SQLITE_OK;
}

// bm25()'s formula, written as it is there so that both round alike.
void known_rows_rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int n_args,
                     sqlite3_value** args) {
  auto* known = n_args == 1 ? static_cast<PhraseRows*>(sqlite3_value_pointer(args[0], kRowsPointer)) : nullptr;
  if (!known) {
    sqlite3_result_error(ctx, "the ranking needs its phrase rows bound as its argument", -1);
    return;
  }
  const double k1 = 1.2;
  const double b = 0.75;
  QueryFigures* q = nullptr;
  int rc = query_figures(api, fts, *known, &q);
  int n_inst = 0;
  if (rc == SQLITE_OK) {
    std::fill(q->freq.begin(), q->freq.end(), 0.0);
    rc = api->xInstCount(fts, &n_inst);
  }
  for (int i = 0; rc == SQLITE_OK && i < n_inst; ++i) {
    int phrase = 0, column = 0, offset = 0;
    rc = api->xInst(fts, i, &phrase, &column, &offset);
    if (rc == SQLITE_OK) q->freq[static_cast<std::size_t>(phrase)] += 1.0;
  }
  double D = 0.0;
  if (rc == SQLITE_OK) {
    int tokens = 0;
    rc = api->xColumnSize(fts, -1, &tokens);
    D = static_cast<double>(tokens);
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  ++known->ranked;
  double score = 0.0;
  for (std::size_t i = 0; i < q->idf.size(); ++i)
    score += q->idf[i] * ((q->freq[i] * (k1 + 1.0)) / (q->freq[i] + k1 * (1 - b + b * D / q->avgdl)));
  sqlite3_result_double(ctx, -1.0 * score);
}

}  // namespace

Res<void> register_known_rows_rank(Connection& conn, const char* name) {
  fts5_api* api = nullptr;
  auto st = conn.prepare("SELECT fts5(?1)");
  if (!st) return fail_db(std::move(st));
  if (int rc = sqlite3_bind_pointer(st->handle(), 1, &api, "fts5_api_ptr", nullptr); rc != SQLITE_OK)
    return unexpected(to_error(conn.last_error()));
  if (auto r = st->step(); !r) return fail_db(std::move(r));
  if (!api || api->iVersion < 2) return fail("FTS5 is not available on this connection");
  if (api->xCreateFunction(api, name, nullptr, known_rows_rank, nullptr) != SQLITE_OK)
    return unexpected(to_error(conn.last_error()));
  return {};
}

DbResult<void> bind_phrase_rows(Statement& st, int idx, PhraseRows& rows) {
  const int rc = sqlite3_bind_pointer(st.handle(), idx, &rows, kRowsPointer, nullptr);
  if (rc != SQLITE_OK) return unexpected(DbError{rc, sqlite3_errstr(rc)});
  return {};
}

}  // namespace app_lib::sqlite
