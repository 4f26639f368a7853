#pragma once
// The ledger of inbox files already handled (voice_inbox_ledger.json, written pretty).
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>

#include "base/error.h"
#include "json/json.h"

namespace app_lib::audio_notes::inbox::ledger {

// What was seen of one file.
struct Entry {
  uint64_t size = 0;  // bytes
  int64_t mtime = 0;  // modification time, Unix seconds
  bool operator==(const Entry&) const = default;
};
constexpr auto json_record(Entry*) {
  using json::field;
  return json::record<Entry>("Entry", field("size", &Entry::size), field("mtime", &Entry::mtime));
}

inline constexpr std::string_view kLedgerFile = "voice_inbox_ledger.json";

struct Ledger {
  // File path (bytes that are not UTF-8 replaced by U+FFFD) -> what was seen of it.
  std::map<std::string, Entry> seen;
  bool operator==(const Ledger&) const = default;

  // A file counts as seen when its path is present with the same size and modification time.
  bool is_seen(const std::string& path, const Entry& now) const;
  bool is_seen(const std::filesystem::path& path, uint64_t size, int64_t mtime) const;
  void mark(const std::filesystem::path& path, uint64_t size, int64_t mtime);

  // The ledger file of the data folder; empty when missing or unreadable (silently). Entries of
  // files that are gone are dropped.
  static Ledger load(const std::filesystem::path& data_dir);
  // Written pretty and atomically.
  Res<void> save(const std::filesystem::path& data_dir) const;
};
constexpr auto json_record(Ledger*) {
  return json::record<Ledger>("Ledger", json::field("seen", &Ledger::seen));
}

// The key of a file in `seen`: its path as text, bytes that are not UTF-8 replaced by U+FFFD.
std::string path_key(const std::filesystem::path& path);

}  // namespace app_lib::audio_notes::inbox::ledger

namespace app_lib::json {
Res<audio_notes::inbox::ledger::Ledger> parse_bytes_ledger(std::span<const std::uint8_t> bytes);
Res<audio_notes::inbox::ledger::Ledger> parse_bytes_ledger(std::string_view bytes);
}  // namespace app_lib::json
