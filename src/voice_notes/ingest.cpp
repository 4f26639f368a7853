#include "voice_notes/ingest.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "analytics/db/analytics_db.h"
#include "base/file_io.h"
#include "base/logging.h"
#include "base/sha256.h"
#include "base/text_util.h"
#include "voice_notes/store.h"

namespace app_lib::audio_notes::ingest {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 13> kExtensions = {"wav", "mp3", "m4a",  "aac",  "ogg",  "oga", "mp4",
                                                          "caf", "aif", "opus", "flac", "webm", "aiff"};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The path's extension, lower-cased; empty when missing or not valid UTF-8.
std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (ext.empty() || !text_util::is_valid_utf8(ext)) return {};
  return text_util::to_lower_unicode(std::string_view(ext).substr(1));
}

// Inserts the note; a failed insert takes its copied file with it unless another row owns it.
Res<IngestOutcome> insert(sqlite::Connection& conn, const fs::path& data_dir, const std::string& hash,
                          std::string_view ext, std::string_view bytes, std::optional<std::string> filename,
                          int64_t captured_at, store::AudioOrigin origin) {
  store::NewAudioNote note{.content_hash = hash,
                           .original_filename = std::move(filename),
                           .captured_at = captured_at,
                           .origin = origin};
  std::optional<fs::path> written;
  if (auto stored = store_audio_file(data_dir, hash, ext, bytes)) {
    note.audio_path = *stored;
    written = fs::path(*stored);
  } else {
    note.audio_blob = std::vector<uint8_t>(bytes.begin(), bytes.end());
  }
  auto id = store::insert_note(conn, note);
  if (!id) {
    if (written) {
      auto others = store::count_by_hash(conn, hash);
      if (others && *others == 0) {
        std::error_code ec;
        fs::remove(*written, ec);
      }
    }
    return unexpected(std::move(id).error());
  }
  return IngestOutcome{Imported{*id}};
}

}  // namespace

bool is_accepted_extension(std::string_view lower_ext) {
  for (auto e : kExtensions)
    if (e == lower_ext) return true;
  return false;
}

std::string content_hash(std::string_view bytes) { return sha256_hex(bytes); }

Res<std::string> store_audio_file(const fs::path& data_dir, const std::string& hash, std::string_view ext,
                                  std::string_view bytes) {
  const fs::path dir = data_dir / kAudioFolder;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return unexpected(Error("create " + file_io::quoted(dir) + ": " + ec.message()));
  std::string_view e = text_util::trim_unicode(ext);
  while (!e.empty() && e.front() == '.') e.remove_prefix(1);
  const std::string lower = ascii_lower(e);
  const fs::path path = dir / (lower.empty() ? hash : hash + "." + lower);
  auto fd = file_io::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!fd) return unexpected(std::move(fd).error());
  if (auto w = file_io::write_all(fd->get(), bytes); !w) return unexpected(std::move(w).error());
  if (auto c = fd->close(); !c) return unexpected(std::move(c).error());
  return text_util::utf8_lossy(path.string());
}

bool is_importable(const struct stat& st) { return S_ISREG(st.st_mode); }

Res<IngestOutcome> import_file_with_captured_at(const fs::path& data_dir, const sqlite::KeySource& keys,
                                                const fs::path& path, std::optional<int64_t> captured_at) {
  const std::string ext = lower_extension(path);
  if (!is_accepted_extension(ext)) return IngestOutcome{Rejected{"Unsupported audio format: ." + ext}};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return unexpected(Error("Cannot read file metadata: " + file_io::os_error(errno).to_string()));
  // A device or a pipe named x.wav would be read forever (or never answer).
  if (!is_importable(st)) return IngestOutcome{Rejected{std::string(kNotAFile)}};
  if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) return IngestOutcome{Rejected{"File is too large"}};
  // Non-blocking, so a file swapped for a pipe since the look above fails instead of hanging.
  auto fd = file_io::open(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return unexpected(Error("Cannot read file: " + fd.error().to_string()));
  struct stat opened {};
  if (::fstat(fd->get(), &opened) != 0 || !is_importable(opened))
    return IngestOutcome{Rejected{std::string(kNotAFile)}};
  // At most one byte past the limit: a file that grew since the look is refused, not held whole.
  std::string bytes;
  std::string piece(64 * 1024, '\0');
  for (;;) {
    const ssize_t n = ::read(fd->get(), piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(Error("Cannot read file: " + file_io::os_error(errno).to_string()));
    if (n == 0) break;
    bytes.append(piece.data(), static_cast<size_t>(n));
    if (bytes.size() > kMaxFileBytes) return IngestOutcome{Rejected{"File is too large"}};
  }
  fd->reset();
  if (bytes.empty()) return IngestOutcome{Rejected{"File is empty"}};
  const std::string hash = content_hash(bytes);
  auto conn = analytics_db::open_db(data_dir, keys);
  if (!conn) return unexpected(std::move(conn).error());
  auto dup = store::count_by_hash(*conn, hash);
  if (!dup) return unexpected(std::move(dup).error());
  if (*dup > 0) return IngestOutcome{Duplicate{}};
  int64_t when = st.st_mtim.tv_sec >= 0 ? static_cast<int64_t>(st.st_mtim.tv_sec) : store::now_unix();
  if (captured_at) when = *captured_at;
  return insert(*conn, data_dir, hash, ext, bytes, commands::file_name_text(path), when, store::AudioOrigin::Import);
}

Res<IngestOutcome> import_recording(const fs::path& data_dir, const sqlite::KeySource& keys, std::string_view wav_bytes,
                                    int64_t captured_at) {
  if (wav_bytes.empty()) return IngestOutcome{Rejected{"Empty recording"}};
  const std::string hash = content_hash(wav_bytes);
  auto conn = analytics_db::open_db(data_dir, keys);
  if (!conn) return unexpected(std::move(conn).error());
  auto dup = store::count_by_hash(*conn, hash);
  if (!dup) return unexpected(std::move(dup).error());
  if (*dup > 0) return IngestOutcome{Duplicate{}};
  return insert(*conn, data_dir, hash, "wav", wav_bytes, std::nullopt, captured_at, store::AudioOrigin::Recording);
}

Res<IngestOutcome> import_recording_file(const fs::path& data_dir, const sqlite::KeySource& keys, const fs::path& wav,
                                         int64_t captured_at) {
  auto fd = file_io::open(wav, O_RDONLY);
  if (!fd) return unexpected(Error("Cannot read file: " + fd.error().to_string()));
  Sha256 digest;
  std::string piece(64 * 1024, '\0');
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd->get(), piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(Error("Cannot read file: " + file_io::os_error(errno).to_string()));
    if (n == 0) break;
    digest.update(std::string_view(piece.data(), static_cast<size_t>(n)));
    total += static_cast<uint64_t>(n);
  }
  fd->reset();
  if (total == 0) return IngestOutcome{Rejected{"Empty recording"}};
  const std::string hash = digest.hex();
  auto conn = analytics_db::open_db(data_dir, keys);
  if (!conn) return unexpected(std::move(conn).error());
  auto dup = store::count_by_hash(*conn, hash);
  if (!dup) return unexpected(std::move(dup).error());
  if (*dup > 0) {
    std::error_code ec;
    fs::remove(wav, ec);
    return IngestOutcome{Duplicate{}};
  }
  const fs::path target = data_dir / kAudioFolder / (hash + ".wav");
  std::error_code ec;
  fs::rename(wav, target, ec);
  if (ec) return unexpected(Error("rename " + file_io::quoted(wav) + ": " + ec.message()));
  store::NewAudioNote note{.content_hash = hash,
                           .original_filename = std::nullopt,
                           .captured_at = captured_at,
                           .origin = store::AudioOrigin::Recording};
  note.audio_path = text_util::utf8_lossy(target.string());
  auto id = store::insert_note(*conn, note);
  if (!id) {
    fs::rename(target, wav, ec);
    return unexpected(std::move(id).error());
  }
  return IngestOutcome{Imported{*id}};
}

}  // namespace app_lib::audio_notes::ingest

namespace app_lib::audio_notes::commands {

ImportResult ImportResult::from_outcome(const ingest::IngestOutcome& outcome, std::optional<std::string> filename) {
  ImportResult r;
  r.filename = std::move(filename);
  if (auto* i = std::get_if<ingest::Imported>(&outcome)) {
    r.status = "imported";
    r.id = i->id;
  } else if (std::holds_alternative<ingest::Duplicate>(outcome)) {
    r.status = "duplicate";
  } else {
    r.status = "rejected";
    r.reason = std::get<ingest::Rejected>(outcome).reason;
  }
  return r;
}

std::optional<std::string> file_name_text(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || !text_util::is_valid_utf8(name)) return std::nullopt;
  return name;
}

std::vector<ImportResult> import_paths(const std::filesystem::path& data_dir, const sqlite::KeySource& keys,
                                       const std::vector<std::string>& paths, bool& imported) {
  std::vector<ImportResult> out;
  imported = false;
  for (const std::string& p : paths) {
    const std::filesystem::path path(p);
    auto filename = file_name_text(path);
    auto r = ingest::import_file_with_captured_at(data_dir, keys, path, std::nullopt);
    if (!r) {
      out.push_back(ImportResult{"error", std::nullopt, std::move(filename), r.error().message()});
      continue;
    }
    imported = imported || std::holds_alternative<ingest::Imported>(*r);
    out.push_back(ImportResult::from_outcome(*r, std::move(filename)));
  }
  return out;
}

}  // namespace app_lib::audio_notes::commands
