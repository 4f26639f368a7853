#include "voice_notes/inbox/ledger.h"

#include <sys/stat.h>

#include "base/text_util.h"
#include "json/atomic_io.h"

namespace app_lib::audio_notes::inbox::ledger {

bool Ledger::is_seen(const std::string& path, const Entry& now) const {
  auto it = seen.find(path);
  return it != seen.end() && it->second.size == now.size && it->second.mtime == now.mtime;
}

bool Ledger::is_seen(const std::filesystem::path& path, uint64_t size, int64_t mtime) const {
  return is_seen(path_key(path), Entry{size, mtime, std::nullopt});
}

bool Ledger::settled(const std::filesystem::path& path, uint64_t size, int64_t mtime) {
  const Entry now{size, mtime, std::nullopt};
  auto [it, added] = settling.try_emplace(path_key(path), now);
  if (added) return false;
  const bool held = it->second == now;
  it->second = now;
  return held;
}

void Ledger::mark(const std::filesystem::path& path, uint64_t size, int64_t mtime, std::optional<int64_t> note) {
  const std::string key = path_key(path);
  settling.erase(key);
  if (!note) note = note_of(path);
  seen.insert_or_assign(key, Entry{size, mtime, note});
}

std::optional<int64_t> Ledger::note_of(const std::filesystem::path& path) const {
  auto it = seen.find(path_key(path));
  return it == seen.end() ? std::nullopt : it->second.note;
}

Ledger Ledger::load(const std::filesystem::path& data_dir) {
  Ledger l;
  auto bytes = atomic_io::read_existing(data_dir / kLedgerFile);
  if (!bytes || !*bytes) return l;
  auto parsed = json::parse_bytes_ledger(std::string_view(**bytes));
  if (!parsed) return l;
  l = std::move(*parsed);
  auto gone = [](const auto& e) {
    struct stat st {};
    return ::stat(e.first.c_str(), &st) != 0;
  };
  std::erase_if(l.seen, gone);
  std::erase_if(l.settling, gone);
  return l;
}

Res<void> Ledger::save(const std::filesystem::path& data_dir) const {
  return atomic_io::write_json_atomic(data_dir / kLedgerFile, *this);
}

std::string path_key(const std::filesystem::path& path) { return text_util::utf8_lossy(path.native()); }

}  // namespace app_lib::audio_notes::inbox::ledger

namespace app_lib::json {

Res<audio_notes::inbox::ledger::Ledger> parse_bytes_ledger(std::span<const std::uint8_t> bytes) {
  return from_bytes<audio_notes::inbox::ledger::Ledger>(bytes);
}
Res<audio_notes::inbox::ledger::Ledger> parse_bytes_ledger(std::string_view bytes) {
  return from_text<audio_notes::inbox::ledger::Ledger>(bytes);
}

}  // namespace app_lib::json
