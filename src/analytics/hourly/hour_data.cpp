#include "analytics/hourly/hour_data.h"

#include <unordered_map>

#include <fmt/format.h>

#include "analytics/hourly/advisor_text.h"
#include "base/local_time.h"
#include "base/task_pool.h"
#include "base/text_util.h"
#include "records/records_db.h"

namespace app_lib::analytics::hourly::pipeline {

namespace {

Res<sqlite::Connection> open_records(const std::filesystem::path& data_dir, const sqlite::KeySource& keys,
                                     std::string_view date) {
  auto conn = records_db::open_db(data_dir, keys);
  if (!conn) return unexpected(std::move(conn).error().context(fmt::format("open records.db for {}", date)));
  return conn;
}

uint32_t local_hour(int64_t ts) {
  const std::string h = local_time::format(ts, "%H");
  if (h.size() != 2 || h[0] < '0' || h[0] > '9' || h[1] < '0' || h[1] > '9') return 0;
  return static_cast<uint32_t>((h[0] - '0') * 10 + (h[1] - '0'));
}

}  // namespace

Res<std::vector<HourRecord>> load_hour_records(const std::filesystem::path& data_dir, const sqlite::KeySource& keys,
                                               std::string_view date, uint32_t hour) {
  auto conn = open_records(data_dir, keys, date);
  if (!conn) return unexpected(conn.error());
  auto rows = records_db::load_records_for_date(*conn, date, false);
  if (!rows) return unexpected(rows.error());
  std::vector<HourRecord> out;
  for (auto& r : *rows) {
    if (local_hour(r.timestamp) != hour) continue;
    out.push_back(
        {std::move(r.datetime), std::move(r.app), std::move(r.window_title), std::move(r.ocr_text), r.timestamp});
  }
  return out;
}

Res<int64_t> count_hour_keyframes(const std::filesystem::path& data_dir, const sqlite::KeySource& keys,
                                  std::string_view date, uint32_t hour) {
  auto conn = open_records(data_dir, keys, date);
  if (!conn) return unexpected(conn.error());
  return records_db::count_keyframes_in_hour(*conn, date, static_cast<int>(hour));
}

Res<std::vector<std::vector<float>>> embed_hour_records(const phase1::embeddings::EmbedderFactory& embedder,
                                                        const std::vector<HourRecord>& records,
                                                        const CancellationToken& cancel) {
  // A window that stays put gives the same text every few seconds: the model sees each distinct text
  // once (in order of first appearance) and equal texts share the vector.
  std::vector<std::string> texts;
  std::vector<std::size_t> slot_of;  // record -> index in texts
  slot_of.reserve(records.size());
  {
    std::unordered_map<std::string, std::size_t> seen;
    for (const auto& r : records) {
      auto [it, fresh] = seen.try_emplace(advisor_text::make_advisor_text(r.window_title, r.app, r.ocr_text),
                                          texts.size());
      if (fresh) texts.push_back(it->first);
      slot_of.push_back(it->second);
    }
  }
  auto task = runtime::spawn_blocking(
      [&embedder, texts = std::move(texts)](const CancellationToken& token) -> Res<std::vector<std::vector<float>>> {
        auto e = embedder(token);
        if (!e) return unexpected(e.error());
        return (*e)->embed_batch(texts);
      },
      {.name = "hourly-embed", .parent = cancel});
  auto joined = task.join();
  if (!joined) {
    if (joined.error().cancelled()) throw TaskCancelled();
    return fail(fmt::format("embedding task panicked: {}", joined.error().message));
  }
  if (!*joined) return unexpected(std::move(*joined).error());
  const auto& distinct = **joined;
  std::vector<std::vector<float>> out;
  out.reserve(slot_of.size());
  for (std::size_t k : slot_of) {
    if (k >= distinct.size()) return fail("embedding returned fewer vectors than texts");
    out.push_back(distinct[k]);
  }
  return out;
}

OcrIndexInputs ocr_index_inputs(const std::vector<HourRecord>& records,
                                const std::vector<std::vector<float>>& embeddings) {
  OcrIndexInputs out;
  for (std::size_t i = 0; i < std::min(records.size(), embeddings.size()); ++i) {
    if (text_util::trim_unicode(text_util::utf8_lossy(records[i].ocr_text)).empty()) continue;
    out.records.push_back(records[i]);
    out.embeddings.push_back(embeddings[i]);
  }
  return out;
}

}  // namespace app_lib::analytics::hourly::pipeline
