#pragma once
// Crash-safe JSON state files in the data folder.
//
// Writing: the pretty text goes to a temporary file beside the target, is flushed to the device
// and renamed over the target (then the folder is flushed), so a crash leaves the old or the new
// complete file. Every write uses its own temporary name, so two overlapping writes of one target
// never share a temporary file.
//
// Reading: a missing file gives the record's default; a file that does not parse (invalid UTF-8
// included) is renamed aside as "<name>.corrupted-<unix seconds>", logged at error level, and the
// default is used. A file that exists but cannot be read is not the same as a missing one:
// `read_json_checked` reports it so that a load-change-save cycle fails instead of overwriting it.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file_io.h"
#include "base/text_util.h"
#include "json/json.h"

namespace app_lib::atomic_io {

// The file primitives are base's: the temporary names, the quoted form of a path in messages,
// and the one atomic replace.
using file_io::create_private_dirs;
using file_io::quoted;
using file_io::tmp_path;
using text_util::is_valid_utf8;

// "<folder>/<file name>.corrupted-<seconds>".
std::filesystem::path quarantine_path(const std::filesystem::path& target, std::int64_t unix_seconds);

// Writes `text` to `target` atomically (file_io::replace_atomic). `mode`: explicit permission
// bits for a new file.
inline Res<void> write_text_atomic(const std::filesystem::path& target, std::string_view text,
                                   std::optional<mode_t> mode = std::nullopt) {
  return file_io::replace_atomic(target, text, mode);
}

// The file's bytes; none when it does not exist; an error when it exists but cannot be read.
Res<std::optional<std::string>> read_existing(const std::filesystem::path& target);

// How the readers below get a file's bytes, with the contract of `read_existing` (the default).
// Tests pass one that fails: they run as root, for whom no permission bit makes a file unreadable.
using ReadFn = Res<std::optional<std::string>> (*)(const std::filesystem::path&);

// Moves an unparsable file aside and logs it. `reason` is the parser's message.
void quarantine(const std::filesystem::path& target, std::string_view reason);

// Keeps `bytes` (a file's content as it was) under a new quarantine name beside `target`, mode
// 0600, never replacing an existing file. Answers the name.
Res<std::filesystem::path> keep_copy(const std::filesystem::path& target, std::string_view bytes);

// Logs a file that exists but cannot be read.
void log_unreadable(const std::filesystem::path& target, const Error& error);

// The crash-safe writer: pretty JSON, temporary file, full flush, rename, folder flush.
template <class T>
Res<void> write_json_atomic(const std::filesystem::path& target, const T& record,
                            std::optional<mode_t> mode = std::nullopt) {
  if (target.has_parent_path()) {
    if (auto r = create_private_dirs(target.parent_path()); !r)
      return unexpected(std::move(r.error()).context("create parent dir for " + quoted(target)));
  }
  return write_text_atomic(target, json::to_text_pretty(record), mode);
}

// Reads a record: the default for a missing file, quarantine and default for an unparsable one,
// an error for a file that exists but cannot be read.
template <class T>
Res<T> read_json_checked(const std::filesystem::path& target, ReadFn read = &read_existing) {
  auto bytes = read(target);
  if (!bytes) return unexpected(std::move(bytes.error()));
  if (!*bytes) return T{};
  if (!is_valid_utf8(**bytes)) {
    quarantine(target, "stream did not contain valid UTF-8");
    return T{};
  }
  auto parsed = json::from_text<T>(**bytes);
  if (!parsed) {
    quarantine(target, parsed.error().text());
    return T{};
  }
  return std::move(*parsed);
}

// The never-failing reader: as `read_json_checked`, with an unreadable file logged and read as
// the default.
template <class T>
T read_json_or_default(const std::filesystem::path& target, ReadFn read = &read_existing) {
  auto r = read_json_checked<T>(target, read);
  if (!r) {
    log_unreadable(target, r.error());
    return T{};
  }
  return std::move(*r);
}

}  // namespace app_lib::atomic_io
