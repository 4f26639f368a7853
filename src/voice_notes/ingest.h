#pragma once
// Every voice note enters here: an imported file, an inbox file or a finished recording. The raw
// bytes are hashed (the deduplication key), copied into `audio_notes/` of the data folder (or, when
// that fails, kept in the row) and inserted as a 'pending' note.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "json/json.h"
#include "sqlite/key_source.h"

namespace app_lib::audio_notes::ingest {

inline constexpr std::uint64_t kMaxFileBytes = 209'715'200;  // 200 MiB, inclusive
inline constexpr std::string_view kAudioFolder = "audio_notes";

struct Imported {
  int64_t id = 0;
};
struct Duplicate {};
struct Rejected {
  std::string reason;
};
using IngestOutcome = std::variant<Imported, Duplicate, Rejected>;

inline constexpr std::string_view kNotAFile = "Not a regular file";

// What may be imported at all: a regular file (never a device, pipe, socket or folder).
bool is_importable(const struct stat& st);

// The 13 extensions accepted, lower case.
bool is_accepted_extension(std::string_view lower_ext);

// SHA-256 as 64 lower-case hex digits.
std::string content_hash(std::string_view bytes);

// Writes `<data_dir>/audio_notes/<hash>[.<ext>]`, creating the folder; the stored path's text.
Res<std::string> store_audio_file(const std::filesystem::path& data_dir, const std::string& hash, std::string_view ext,
                                  std::string_view bytes);

// Follows the user's own link; refuses what is not a regular file ("Not a regular file") and reads
// at most one byte past the size limit. Errors: "Cannot read file metadata: {}", "Cannot read
// file: {}", or the database's message.
Res<IngestOutcome> import_file_with_captured_at(const std::filesystem::path& data_dir, const sqlite::KeySource& keys,
                                                const std::filesystem::path& path, std::optional<int64_t> captured_at);
Res<IngestOutcome> import_recording(const std::filesystem::path& data_dir, const sqlite::KeySource& keys,
                                    std::string_view wav_bytes, int64_t captured_at);
// A recording already written to `wav` inside `audio_notes/`: hashed as it is read, then renamed to
// `<hash>.wav` and inserted. A duplicate's file is removed; on an error the file stays at `wav`.
Res<IngestOutcome> import_recording_file(const std::filesystem::path& data_dir, const sqlite::KeySource& keys,
                                         const std::filesystem::path& wav, int64_t captured_at);

}  // namespace app_lib::audio_notes::ingest

namespace app_lib::audio_notes::commands {

// One entry of the import command's reply.
struct ImportResult {
  std::string status;  // "imported", "duplicate", "rejected", "error"
  std::optional<int64_t> id;
  std::optional<std::string> filename;
  std::optional<std::string> reason;
  bool operator==(const ImportResult&) const = default;

  static ImportResult from_outcome(const ingest::IngestOutcome& outcome, std::optional<std::string> filename);
};
constexpr auto json_record(ImportResult*) {
  using json::field;
  using R = ImportResult;
  return json::record<R>("ImportResult", field("status", &R::status), field("id", &R::id),
                         field("filename", &R::filename), field("reason", &R::reason));
}

// The path's last component when it is valid UTF-8.
std::optional<std::string> file_name_text(const std::filesystem::path& path);

// Imports each path in order, one result per path; `imported` tells whether any was.
std::vector<ImportResult> import_paths(const std::filesystem::path& data_dir, const sqlite::KeySource& keys,
                                       const std::vector<std::string>& paths, bool& imported);

}  // namespace app_lib::audio_notes::commands
