#pragma once
// One local hour of capture records as the hourly analysis reads them: loading, keyframe count,
// embedding (on the blocking pool) and the OCR-index inputs. The episode expander calls the same
// functions for the hours it expands, so both see the same records and vectors.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/embedding/text_embedder.h"
#include "base/cancel.h"
#include "base/error.h"
#include "sqlite/key_source.h"

namespace app_lib::analytics::hourly::pipeline {

struct HourRecord {
  std::string datetime;  // local "%Y-%m-%dT%H:%M:%S"; bytes 11..15 hold HH:MM
  std::string app;
  std::string window_title;
  std::string ocr_text;
  int64_t timestamp = 0;
  bool operator==(const HourRecord&) const = default;
};

// Records with non-blank text and their vectors, paired by position.
struct OcrIndexInputs {
  std::vector<HourRecord> records;
  std::vector<std::vector<float>> embeddings;
  bool operator==(const OcrIndexInputs&) const = default;
};

// Every record of the date (keyframes and heartbeats, ascending timestamps) whose timestamp falls
// in the local hour. An open failure carries "open records.db for {date}".
Res<std::vector<HourRecord>> load_hour_records(const std::filesystem::path& data_dir, const sqlite::KeySource& keys,
                                               std::string_view date, uint32_t hour);
Res<int64_t> count_hour_keyframes(const std::filesystem::path& data_dir, const sqlite::KeySource& keys,
                                  std::string_view date, uint32_t hour);

// One vector per record (its advisor text), from a fresh embedder on one blocking task. A
// cancelled token throws TaskCancelled; a task that panicked is an error.
Res<std::vector<std::vector<float>>> embed_hour_records(const phase1::embeddings::EmbedderFactory& embedder,
                                                        const std::vector<HourRecord>& records,
                                                        const CancellationToken& cancel = CancellationToken::none());

OcrIndexInputs ocr_index_inputs(const std::vector<HourRecord>& records,
                                const std::vector<std::vector<float>>& embeddings);

}  // namespace app_lib::analytics::hourly::pipeline
