#pragma once
// The one download engine of the model archives: a `.tgz` fetched from the model host, hashed
// while it streams into `<dir>.tgz.part` beside the model folder, verified, unpacked into
// `<dir>.unpacking` beside it, checked for the model's required files and only then moved into
// place, so a model folder that exists is complete.
//
//   archive_fetch::Job job{.archive = "gliner-v1.tgz", .source = source, .cache_root = root,
//                          .dir = "gliner-v1", .files = {"models_quantized.onnx"}, .texts = &texts};
//   auto r = archive_fetch::download_and_extract(job, deps);   // blocking: run it on the blocking pool
//
// Memory stays flat whatever the archive's size: one 65,536-byte receive buffer, one 262,144-byte
// write buffer, and the digest is fed as the bytes arrive (the file is never read back for it).
// What it writes is bounded: the body by the archive's limit, the unpacking by a total and an
// entry count. Only files and folders are unpacked, and never outside the cache root: a ".."
// component or an absolute path is not written, and a link or device entry fails the archive.
// A failure leaves neither the partial file nor the unpacking folder.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "http/http_client.h"

namespace app_lib::archive_fetch {

inline constexpr std::size_t kReadChunkBytes = 65'536;
inline constexpr std::size_t kWriteBufferBytes = 262'144;
// Without an announced size, at most one "downloading" report per this interval.
inline constexpr std::chrono::milliseconds kUnsizedReportInterval{100};
// An archive limit for names no model owns.
inline constexpr std::uint64_t kDefaultMaxArchiveBytes = std::uint64_t(1) << 30;
// Model archives hold a few files; weights barely compress, so the unpacked size stays near the
// archive's (the text files compress about fourfold).
inline constexpr std::uint64_t kMaxEntries = 1000;
inline constexpr std::uint64_t kUnpackFactor = 4;
inline constexpr std::uint64_t kUnpackSlackBytes = std::uint64_t(64) << 20;

// Where an archive comes from; all are settings (settings/settings_records.h, ModelHostSettings).
struct Source {
  std::string url;                                    // the model host's base address, a slash, the archive file name
  std::string sha256;                                 // expected digest: 64 lower-case hexadecimal digits
  std::uint64_t max_bytes = kDefaultMaxArchiveBytes;  // the largest body accepted
};

// The payload of the error when the settings do not let an archive be fetched (no digest, no
// host): the model is simply not there, nothing failed.
struct NotConfigured {};

// The wording and habits of one user of the engine. Texts with "{}" are fmt patterns; the
// arguments are named beside each.
struct Texts {
  std::string target{};               // log target ("app_lib::model_setup")
  std::string tag{};                  // log lines start with "[tag]"
  std::chrono::seconds timeout{900};  // the whole request, head to last byte
  std::string create_root{};          // context: cache root not created
  std::string removing_stale_log{};   // warning; {} = model folder
  std::string remove_stale{};         // context: stale model folder not removed
  std::string flush{};                // plain error; {} = the file error's text
  std::string mismatch{};             // plain error; {} = expected, got, byte count
  std::string extract{};              // context; {} = cache root
  std::string missing{};              // plain error; {} = model folder, quoted list of names
  bool log_every_10_percent = false;  // "[tag] downloaded {}%" at each rise of 10 points
  bool log_verified = false;          // "[tag] downloaded {} bytes, sha256 OK; extracting to {}"
};

enum class Phase { Downloading, Extracting };

struct Progress {
  Phase phase = Phase::Downloading;
  std::optional<std::uint64_t> percent;  // none without an announced size, and while extracting
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;  // the announced size
};

// The progress rule of one download, told the byte count after each piece: with a size, one
// report per new whole percent (and, where the texts ask, a log line per rise of 10 points); with a
// size of 0, none; without a size, one report per kUnsizedReportInterval of `clock`.
class ProgressRule {
 public:
  ProgressRule(const Texts& texts, Clock& clock, std::function<void(const Progress&)> report);
  // The start report (percent 0, or none without a size); starts the interval.
  void start(std::optional<std::uint64_t> total);
  void advance(std::uint64_t downloaded);

 private:
  void report(std::optional<std::uint64_t> percent) const;
  const Texts& texts_;
  Clock& clock_;
  std::function<void(const Progress&)> report_;
  std::optional<std::uint64_t> total_;
  std::uint64_t downloaded_ = 0;
  std::uint64_t last_reported_ = 0;
  std::uint64_t last_logged_ = 0;
  Clock::Instant timer_{};
};

struct Job {
  std::string archive;  // file name on the model host, for messages
  Source source;
  std::filesystem::path cache_root;
  std::string dir;                 // the model folder's name inside the cache root
  std::vector<std::string> files;  // required inside the model folder
  const Texts* texts = nullptr;
};

struct Deps {
  // The client, the clock of the progress interval, and the token that stops the transfer at its
  // next chunk (and the unpacking at its next block).
  http::CallContext net;
  std::function<void(const Progress&)> progress;  // may be empty
  // Slower than this for the window ends the transfer; a steady one may take as long as it needs.
  std::uint64_t stall_bytes_per_sec = 1024;
  std::chrono::seconds stall_window{30};
};

// True when `model_dir` is a directory holding every name of `files` as a regular file (links
// followed) of non-zero size. Any error reading metadata answers false.
bool has_required_files(const std::filesystem::path& model_dir, const std::vector<std::string>& files);

// ["a", "b"]: the names double-quoted, separated by a comma and a space, in brackets.
std::string quoted_list(const std::vector<std::string>& names);

// 64 lower-case hexadecimal digits.
bool is_sha256_hex(std::string_view text);

// "<cache root>/<dir>.tgz.part"
std::filesystem::path part_path(const std::filesystem::path& cache_root, std::string_view dir);
// "<cache root>/<dir>.unpacking": the archive is unpacked here, then its model folder moved out.
std::filesystem::path staging_path(const std::filesystem::path& cache_root, std::string_view dir);
// Whether an attempt of this model was cut short (killed) and left its partial file or unpacking
// folder: a model folder beside them is taken as unfinished (older builds unpacked in place).
bool has_leftovers(const std::filesystem::path& cache_root, std::string_view dir);
// Removes such leftovers and the model folder beside them; true when there were any. Call it only
// while holding the model's download lock.
bool remove_interrupted(const std::filesystem::path& cache_root, std::string_view dir);
// Whether the model folder is complete: the required files, and no interrupted attempt beside it.
bool is_complete(const std::filesystem::path& model_dir, const std::vector<std::string>& files);

// The archive's source as the settings give it now: the configured host address joined with the
// archive name (empty when no host is set), the configured digest (empty when none) and limit
// (`default_max_bytes` when none).
Source configured_source(std::string_view archive, std::uint64_t default_max_bytes = kDefaultMaxArchiveBytes);

// Whether `source` can be fetched at all: refuses a missing or malformed digest ("no SHA-256
// configured for {archive}") and an unset model host ("no model host configured for {archive}"),
// both with the NotConfigured payload.
Res<void> check_source(const Source& source, std::string_view archive);
bool is_not_configured(const Error& e);

// The whole download, verification and unpacking; blocking. Refuses before touching anything
// when check_source does.
Res<void> download_and_extract(const Job& job, const Deps& deps);

}  // namespace app_lib::archive_fetch
