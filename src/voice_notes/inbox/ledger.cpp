#include "voice_notes/inbox/ledger.h"

#include <sys/stat.h>

#include "base/text_util.h"
#include "json/atomic_io.h"

namespace app_lib::audio_notes::inbox::ledger {

bool Ledger::is_seen(const std::string& path, const Entry& now) const {
  auto it = seen.find(path);
  return it != seen.end() && it->second == now;
}

bool Ledger::is_seen(const std::filesystem::path& path, uint64_t size, int64_t mtime) const {
  return is_seen(path_key(path), Entry{size, mtime});
}

void Ledger::mark(const std::filesystem::path& path, uint64_t size, int64_t mtime) {
  seen.insert_or_assign(path_key(path), Entry{size, mtime});
}

Ledger Ledger::load(const std::filesystem::path& data_dir) {
  Ledger l;
  auto bytes = atomic_io::read_existing(data_dir / kLedgerFile);
  if (!bytes || !*bytes) return l;
  auto parsed = json::parse_bytes_ledger(std::string_view(**bytes));
  if (!parsed) return l;
  l = std::move(*parsed);
  std::erase_if(l.seen, [](const auto& e) {
    struct stat st {};
    return ::stat(e.first.c_str(), &st) != 0;
  });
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
