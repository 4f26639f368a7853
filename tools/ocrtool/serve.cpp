#include "ocrtool/serve.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

namespace ocrtool {
namespace {

// Standard input read through one buffer: lines, then exact byte counts.
class Input {
 public:
  explicit Input(int fd) : fd_(fd) {}
  enum class Wait { Ready, End, Idle };
  // Waits up to `timeout_ms` (-1: for ever) for something to read when the buffer is empty.
  Wait wait(int timeout_ms) {
    if (pos_ < buf_.size()) return Wait::Ready;
    pollfd p{fd_, POLLIN, 0};
    while (true) {
      const int n = ::poll(&p, 1, timeout_ms);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) return Wait::Idle;
      return fill() ? Wait::Ready : Wait::End;
    }
  }
  // The next line without its "\n". A line cut short by the end of input counts as the end.
  enum class Line { Read, End, TooLong };
  Line line(std::size_t max, std::string& out) {
    while (true) {
      const std::size_t nl = buf_.find('\n', pos_);
      if (nl != std::string::npos) {
        if (nl - pos_ > max) return Line::TooLong;
        out = buf_.substr(pos_, nl - pos_);
        pos_ = nl + 1;
        return Line::Read;
      }
      if (buf_.size() - pos_ > max) return Line::TooLong;
      if (!fill()) return Line::End;
    }
  }
  // Exactly `n` bytes; false when the input ends first.
  bool bytes(std::size_t n, std::string& out) {
    out.clear();
    out.reserve(n);
    while (out.size() < n) {
      if (pos_ == buf_.size() && !fill()) return false;
      const std::size_t take = std::min(n - out.size(), buf_.size() - pos_);
      out.append(buf_, pos_, take);
      pos_ += take;
    }
    return true;
  }

 private:
  bool fill() {
    buf_.erase(0, pos_);
    pos_ = 0;
    char chunk[1 << 16];
    while (true) {
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  }
  int fd_;
  std::string buf_;
  std::size_t pos_ = 0;
};

bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t cut = s.find(sep);
    out.emplace_back(s.substr(0, cut));
    if (cut == std::string_view::npos) return out;
    s.remove_prefix(cut + 1);
  }
}

bool read_int(std::string_view s, std::int64_t& v) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

RunOutput bad_request(const std::string& why) { return {2, "", "Error: bad request: " + why + "\n"}; }

// Reads one request (its line is `head`) and answers it; status 2 when it cannot be read.
RunOutput answer(const std::string& head, Input& in, Engine& engine) {
  std::vector<std::string> fields = split(head, '\t');
  const std::vector<std::string> image = split(fields[0], ' ');
  std::vector<std::string> args(fields.begin(), fields.end());  // args[0] replaced by the image name
  std::int64_t n = 0, w = 0, h = 0;
  std::string payload;
  if (image.size() == 2 && image[0] == "file" && read_int(image[1], n)) {
    if (n < 0 || std::size_t(n) > kMaxRequestLine) return bad_request("image path of " + image[1] + " bytes");
    if (!in.bytes(std::size_t(n), payload)) return bad_request("input ended inside the request");
    if (payload.find('\0') != std::string::npos) return bad_request("image path holds a NUL byte");
    args[0] = payload;
    const auto opts = parse_args(args);
    return recognise_and_report(*opts, engine.load(opts->image_path), engine);
  }
  if (image.size() == 3 && image[0] == "rgbx" && read_int(image[1], w) && read_int(image[2], h)) {
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide || std::size_t(w * h) * 4 > kMaxPixelBytes)
      return bad_request("image of " + image[1] + " x " + image[2] + " pixels");
    if (!in.bytes(std::size_t(w * h) * 4, payload)) return bad_request("input ended inside the request");
    Image img;
    img.width = static_cast<std::int32_t>(w);
    img.height = static_cast<std::int32_t>(h);
    img.rgba.assign(payload.begin(), payload.end());
    payload.clear();
    payload.shrink_to_fit();
    // Opaque, as a screenshot file decodes.
    for (std::size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
    args[0] = "pixels " + image[1] + "x" + image[2];
    const auto opts = parse_args(args);
    return recognise_and_report(*opts, app_lib::Result<Image, std::string>(std::move(img)), engine);
  }
  return bad_request("unknown image kind");
}

}  // namespace

std::optional<ServeOptions> parse_serve_args(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "--serve") return std::nullopt;
  ServeOptions o;
  for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
    std::int64_t secs = 0;
    if (args[i] == "--release-after" && read_int(args[i + 1], secs) && secs >= 0 && secs <= 86400)
      o.release_after = std::chrono::seconds(secs);
  }
  return o;
}

std::string framed(const RunOutput& r) {
  return "answer " + std::to_string(r.exit_code) + " " + std::to_string(r.out.size()) + " " +
         std::to_string(r.err.size()) + "\n" + r.out + r.err;
}

int serve(int in_fd, int out_fd, Engine& engine, const ServeOptions& options) {
  Input in(in_fd);
  // What is held since the last request: nothing, the models and the heap the last frame grew,
  // or the models alone.
  enum class Held { Nothing, Frame, Models } held = Held::Nothing;
  const bool trims = options.trim && options.trim_after < options.release_after;
  while (true) {
    int idle_ms = -1;
    if (held == Held::Frame)
      idle_ms = static_cast<int>((trims ? options.trim_after : options.release_after).count());
    else if (held == Held::Models)
      idle_ms = static_cast<int>((options.release_after - options.trim_after).count());
    const Input::Wait w = in.wait(idle_ms);
    if (w == Input::Wait::End) return 0;
    if (w == Input::Wait::Idle) {
      if (held == Held::Frame && trims) {
        options.trim();
        held = Held::Models;
        continue;
      }
      engine.release();
      if (options.after_release) options.after_release();
      held = Held::Nothing;
      continue;
    }
    std::string head;
    const Input::Line got = in.line(kMaxRequestLine, head);
    if (got == Input::Line::End) return 0;
    if (got == Input::Line::TooLong) {
      (void)write_all(out_fd, framed(bad_request("request line too long")));
      return 2;
    }
    RunOutput r;
    try {
      r = answer(head, in, engine);
    } catch (const std::exception& e) {
      r = {1, "", std::string("Error: Vision OCR failed: ") + e.what() + "\n"};
    }
    held = Held::Frame;
    if (!write_all(out_fd, framed(r))) return 1;
    if (r.exit_code == 2) return 2;
  }
}

}  // namespace ocrtool
