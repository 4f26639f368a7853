#pragma once
// `ocrtool --serve [--release-after SECONDS]`: the tool stays and answers one request after
// another from standard input, each as the command line would answer it (same engine, same
// report), so the recogniser's models are loaded once and not for every image.
//
// A request is one line of tab-separated fields, then its payload:
//   "file <n>" then option names and values, "\n", then the n bytes of the image path;
//   "rgbx <width> <height>" then option names and values, "\n", then width x height x 4 bytes
//   of pixels, rows top to bottom, the fourth byte of each pixel ignored.
// The options are the command line's (--mode, --lang-correction, --langs, --output-format).
// The answer is "answer <exit status> <out bytes> <err bytes>\n" followed by what the command
// line would write to standard output and then to standard error.
// The tool ends with status 0 at the end of its input; a request it cannot read is answered
// with status 2 and ends it. After `trim_after` without a request the heap's free pages are
// handed back (the models stay); after `release_after` the models are let go.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ocrtool/run.h"

namespace ocrtool {

struct ServeOptions {
  std::chrono::milliseconds trim_after{std::chrono::seconds(1)};
  std::chrono::milliseconds release_after{std::chrono::minutes(5)};
  std::function<void()> trim;           // hands the heap's free pages back to the system
  std::function<void()> after_release;  // hands freed memory back to the system
};

inline constexpr std::size_t kMaxRequestLine = 64 * 1024;
inline constexpr std::size_t kMaxPixelBytes = std::size_t(256) << 20;
inline constexpr std::int64_t kMaxSide = 32768;

// The serve mode's options when `args` (after the program name) start with "--serve"; none
// otherwise. An unreadable release time keeps the default.
std::optional<ServeOptions> parse_serve_args(const std::vector<std::string>& args);

// Answers requests read from `in_fd` on `out_fd` until the input ends; returns the exit status.
int serve(int in_fd, int out_fd, Engine& engine, const ServeOptions& options);

// One answer in its frame.
std::string framed(const RunOutput& r);

}  // namespace ocrtool
