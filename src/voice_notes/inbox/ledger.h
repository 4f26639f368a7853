#pragma once
// The ledger of inbox files already handled (voice_inbox_ledger.json, written pretty).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "json/json.h"

namespace app_lib::audio_notes::inbox::ledger {

// What was seen of one file.
struct Entry {
  uint64_t size = 0;            // bytes
  int64_t mtime = 0;            // modification time, Unix seconds
  std::optional<int64_t> note;  // the note imported from it, when one was
  bool operator==(const Entry&) const = default;
};
constexpr auto json_record(Entry*) {
  using json::field;
  return json::record<Entry>("Entry", field("size", &Entry::size), field("mtime", &Entry::mtime),
                             field("note", &Entry::note).skip_if_none());
}

inline constexpr std::string_view kLedgerFile = "voice_inbox_ledger.json";

struct Ledger {
  // File path (bytes that are not UTF-8 replaced by U+FFFD) -> what was seen of it.
  std::map<std::string, Entry> seen;
  // Files looked at by one pass and not handled yet: a copy may still be on its way.
  std::map<std::string, Entry> settling;
  bool operator==(const Ledger&) const = default;

  // A file counts as seen when its path is present with the same size and modification time.
  bool is_seen(const std::string& path, const Entry& now) const;
  bool is_seen(const std::filesystem::path& path, uint64_t size, int64_t mtime) const;
  // True when the last pass found the file with this size and time; otherwise it is noted as
  // settling for the next pass.
  bool settled(const std::filesystem::path& path, uint64_t size, int64_t mtime);
  // Handled: seen with this size and time, no longer settling. The note stays the earlier one
  // unless a new one is given.
  void mark(const std::filesystem::path& path, uint64_t size, int64_t mtime, std::optional<int64_t> note = {});
  // The note last imported from this path.
  std::optional<int64_t> note_of(const std::filesystem::path& path) const;

  // The ledger file of the data folder; empty when missing or unreadable (silently). Entries of
  // files that are gone are dropped.
  static Ledger load(const std::filesystem::path& data_dir);
  // Written pretty and atomically.
  Res<void> save(const std::filesystem::path& data_dir) const;
};
constexpr auto json_record(Ledger*) {
  using json::field;
  return json::record<Ledger>("Ledger", field("seen", &Ledger::seen),
                              field("settling", &Ledger::settling).or_default().skip_if_empty());
}

// The key of a file in `seen`: its path as text, bytes that are not UTF-8 replaced by U+FFFD.
std::string path_key(const std::filesystem::path& path);

}  // namespace app_lib::audio_notes::inbox::ledger

namespace app_lib::json {
Res<audio_notes::inbox::ledger::Ledger> parse_bytes_ledger(std::span<const std::uint8_t> bytes);
Res<audio_notes::inbox::ledger::Ledger> parse_bytes_ledger(std::string_view bytes);
}  // namespace app_lib::json
