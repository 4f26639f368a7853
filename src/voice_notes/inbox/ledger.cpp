#include "voice_notes/inbox/ledger.h"

#include "base/text_util.h"

namespace app_lib::audio_notes::inbox::ledger {

bool Ledger::is_seen(const std::string& path, const Entry& now) const {
  auto it = seen.find(path);
  return it != seen.end() && it->second == now;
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
