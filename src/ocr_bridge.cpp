#include "ocr_bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/text_util.h"

extern char** environ;

namespace app_lib::ocr_bridge {
using text_util::trim_unicode;

namespace {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Kills and reaps the child unless it was already reaped.
struct ChildGuard {
  pid_t pid = -1;
  ~ChildGuard() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      int st;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }
  }
};

Error os_error(const std::string& what, int err) {
  return Error(OcrError::Spawn, what + ": " + std::strerror(err));
}

template <class T>
bool read_number(std::string_view s, T& out) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) return false;
  }
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

Result<ChildOutput, Error> run_child(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  if (argv.empty()) return unexpected(Error(OcrError::Spawn, "no program given"));
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return unexpected(os_error("pipe", errno));
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return unexpected(os_error("pipe", errno));
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_w.fd, 2);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ChildGuard child;
  int rc = ::posix_spawn(&child.pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    child.pid = -1;
    return unexpected(os_error("cannot start " + argv[0], rc));
  }
  out_w.reset();
  err_w.reset();

  // Both streams are drained together so a child that fills one pipe never blocks.
  ChildOutput result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    pollfd fds[2];
    nfds_t n = 0;
    Fd* owners[2];
    for (Fd* f : {&out_r, &err_r})
      if (f->fd >= 0) {
        fds[n] = {f->fd, POLLIN, 0};
        owners[n++] = f;
      }
    int pr = ::poll(fds, n, int(std::min<int64_t>(left.count(), 1000)));
    if (pr < 0) {
      if (errno == EINTR) continue;
      return unexpected(os_error("poll", errno));
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (owners[i] == &out_r ? result.out : result.err).append(buf, size_t(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        owners[i]->reset();
      }
    }
  }
  if (result.timed_out) {
    ::kill(child.pid, SIGKILL);
  }
  int status = 0;
  pid_t w;
  while ((w = ::waitpid(child.pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (w < 0) return unexpected(os_error("cannot wait for " + argv[0], errno));
  child.pid = -1;
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

Result<OcrOutput, Error> run_ocr(const std::filesystem::path& tool, const std::filesystem::path& image,
                                 std::chrono::milliseconds limit) {
  auto r = run_child({tool.string(), image.string(), "--mode", "accurate", "--langs", "ru-RU,en-US",
                      "--output-format", "legacy"},
                     limit);
  if (!r) return unexpected(std::move(r.error()));
  if (r->timed_out)
    return unexpected(Error(OcrError::TimedOut, "ocrtool timed out after " +
                                                    std::to_string(limit.count() / 1000) + " s and was stopped"));
  if (r->exit_status != 0) return unexpected(Error(OcrError::Failed, "Vision OCR failed: " + text_util::utf8_lossy(r->err)));
  return parse_ocr_output(text_util::utf8_lossy(r->out));
}

std::optional<std::pair<int32_t, int32_t>> parse_paren_pair(std::string_view text) {
  std::string_view s = trim_unicode(text);
  while (!s.empty() && s.front() == '(') s.remove_prefix(1);
  while (!s.empty() && s.back() == ')') s.remove_suffix(1);
  size_t comma = s.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view a = trim_unicode(s.substr(0, comma)), rest = s.substr(comma + 1);
  std::string_view b = trim_unicode(rest.substr(0, rest.find(',')));
  int32_t x, y;
  auto num = [](std::string_view p, int32_t& v) {
    // a leading "+" or "-", then digits
    if (!p.empty() && p[0] == '+') {
      p.remove_prefix(1);
      if (!p.empty() && p[0] == '-') return false;
    }
    return read_number(p, v);
  };
  if (!num(a, x) || !num(b, y)) return std::nullopt;
  return std::pair{x, y};
}

namespace {

// "[i] (x1,y1)-(x2,y2) text": the box is the two parenthesised corners joined by "-" (a corner
// may itself hold a minus sign), then one space and the text.
std::optional<OcrBlock> parse_block_line(std::string_view line) {
  size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = trim_unicode(line.substr(close + 1));
  size_t first_end = rest.find(')');
  if (first_end == std::string_view::npos || first_end + 1 >= rest.size() || rest[first_end + 1] != '-')
    return std::nullopt;
  size_t second_end = rest.find(')', first_end + 2);
  if (second_end == std::string_view::npos) return std::nullopt;
  std::string_view text = trim_unicode(rest.substr(second_end + 1));
  if (text.empty()) return std::nullopt;
  auto p1 = parse_paren_pair(rest.substr(0, first_end + 1));
  auto p2 = parse_paren_pair(rest.substr(first_end + 2, second_end - first_end - 1));
  if (!p1 || !p2) return std::nullopt;
  return OcrBlock{std::string(text), {p1->first, p1->second, p2->first, p2->second}};
}

}  // namespace

OcrOutput parse_ocr_output(std::string_view report) {
  enum class Section { None, Result, FullText } section = Section::None;
  OcrOutput out;
  size_t pos = 0;
  while (pos <= report.size()) {
    size_t nl = report.find('\n', pos);
    std::string_view raw = report.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? report.size() + 1 : nl + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string_view line = trim_unicode(raw);
    if (line.size() > 9 && line.starts_with("Inference:")) {
      std::string_view rest = line;
      // pieces split at white space; the second is the number
      size_t a = rest.find_first_of(" \t");
      if (a != std::string_view::npos) {
        rest = trim_unicode(rest.substr(a));
        std::string_view piece = rest.substr(0, rest.find_first_of(" \t"));
        if (!piece.empty()) {
          uint64_t v = 0;
          out.inference_ms = read_number(piece, v) ? v : 0;
        }
      }
      continue;
    }
    if (line.starts_with("--- Result")) {
      section = Section::Result;
      continue;
    }
    if (line == "--- Full text ---") {
      section = Section::FullText;
      continue;
    }
    if (line.empty()) continue;
    if (section == Section::Result) {
      if (line.front() == '[')
        if (auto b = parse_block_line(line)) out.blocks.push_back(std::move(*b));
    } else if (section == Section::FullText) {
      if (!out.text.empty()) out.text += ' ';
      out.text.append(line);
    }
  }
  return out;
}

}  // namespace app_lib::ocr_bridge
