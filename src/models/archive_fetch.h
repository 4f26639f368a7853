#pragma once
// The one download engine of the model archives: a `.tgz` fetched from the model host, hashed
// while it streams into `<dir>.tgz.part` beside the model folder, verified, unpacked into the
// cache root and checked for the model's required files.
//
//   archive_fetch::Job job{.archive = "gliner-v1.tgz", .source = source, .cache_root = root,
//                          .dir = "gliner-v1", .files = {"models_quantized.onnx"}, .texts = &texts};
//   auto r = archive_fetch::download_and_extract(job, deps);   // blocking: run it on the blocking pool
//
// Memory stays flat whatever the archive's size: one 65,536-byte receive buffer, one 262,144-byte
// write buffer, and the digest is fed as the bytes arrive (the file is never read back for it).
// Unpacked entries never leave the cache root: a ".." component, an absolute path or a path
// through a symbolic link is not written. The two users of the engine (the generic archive
// download and the embedding model's set-up) differ only in the `Texts` they pass.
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

// Where an archive comes from; both are settings (settings/settings_records.h, ModelHostSettings).
struct Source {
  std::string url;     // the model host's base address, a slash, the archive file name
  std::string sha256;  // expected digest: 64 lower-case hexadecimal digits
};

// The wording and habits of one user of the engine. Texts with "{}" are fmt patterns; the
// arguments are named beside each.
struct Texts {
  std::string target{};                  // log target ("app_lib::model_setup")
  std::string tag{};                     // log lines start with "[tag]"
  std::chrono::seconds timeout{900};     // the whole request, head to last byte
  std::string create_root{};             // context: cache root not created
  std::string removing_stale_log{};      // warning; {} = model folder
  std::string remove_stale{};            // context: stale model folder not removed
  std::string flush{};                   // plain error; {} = the file error's text
  std::string mismatch{};                // plain error; {} = expected, got, byte count
  std::string extract{};                 // context; {} = cache root
  std::string missing{};                 // plain error; {} = model folder, quoted list of names
  bool log_every_10_percent = false;     // "[tag] downloaded {}%" at each rise of 10 points
  bool log_verified = false;             // "[tag] downloaded {} bytes, sha256 OK; extracting to {}"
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

// The archive's source as the settings give it now: the configured host address joined with the
// archive name (empty when no host is set) and the configured digest (empty when none).
Source configured_source(std::string_view archive);

// Whether `source` can be fetched at all: refuses a missing or malformed digest ("no SHA-256
// configured for {archive}") and an unset model host ("no model host configured for {archive}").
Res<void> check_source(const Source& source, std::string_view archive);

// The whole download, verification and unpacking; blocking. Refuses before touching anything
// when check_source does.
Res<void> download_and_extract(const Job& job, const Deps& deps);

}  // namespace app_lib::archive_fetch
