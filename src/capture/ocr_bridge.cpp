#include "capture/ocr_bridge.h"

#include <charconv>

#include "base/text_util.h"

namespace app_lib::ocr_bridge {
using text_util::trim_unicode;

namespace {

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

// What the app asks of the tool, in both forms.
const char* const kToolOptions[] = {"--mode", "accurate", "--langs", "ru-RU,en-US", "--output-format", "legacy"};

Error capped(size_t cap) {
  return Error(OcrError::Failed, "ocrtool wrote more than " + std::to_string(cap >> 20) + " MB and was stopped");
}
Error timed_out(std::chrono::milliseconds limit) {
  return Error(OcrError::TimedOut,
               "ocrtool timed out after " + std::to_string(limit.count() / 1000) + " s and was stopped");
}

}  // namespace

Result<OcrOutput, Error> run_ocr(platform::ProcessLauncher& processes, const std::filesystem::path& tool,
                                 const std::filesystem::path& image, std::chrono::milliseconds limit) {
  platform::ProcessSpec spec;
  spec.argv = {tool.string(), image.string()};
  spec.argv.insert(spec.argv.end(), std::begin(kToolOptions), std::end(kToolOptions));
  spec.time_limit = limit;
  auto r = processes.run(spec);
  if (!r) return unexpected(Error(OcrError::Spawn, r.error().message(), std::move(r.error())));
  if (r->output_capped) return unexpected(capped(spec.output_cap));
  if (r->timed_out) return unexpected(timed_out(limit));
  if (r->exit_status != 0)
    return unexpected(Error(OcrError::Failed, "Vision OCR failed: " + text_util::utf8_lossy(r->err)));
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
    // The timing line belongs to the header: in the result sections it is recognised text.
    if (section == Section::None && line.size() > 9 && line.starts_with("Inference:")) {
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

// ---- The serving child ----

ServedOcr::ServedOcr(std::shared_ptr<platform::ProcessLauncher> processes, std::filesystem::path tool, Limits limits)
    : processes_(std::move(processes)), tool_(std::move(tool)), limits_(limits) {}

ServedOcr::~ServedOcr() = default;

std::optional<int> ServedOcr::pid() const {
  if (!child_) return std::nullopt;
  return child_->pid();
}

Result<OcrOutput, Error> ServedOcr::recognise(const OcrImage& image) {
  // One that ended while idle (killed, or gone with its models) is simply started again.
  if (child_ && !child_->running()) child_.reset();
  if (!child_) {
    platform::ProcessSpec spec;
    spec.argv = {tool_.string(), "--serve", "--release-after", std::to_string(limits_.release_after.count())};
    spec.output_cap = limits_.output_cap;
    auto started = processes_->start_serving(spec);
    if (!started) return unexpected(Error(OcrError::Spawn, started.error().message(), std::move(started.error())));
    child_ = std::move(*started);
    ++starts_;
  }
  answered_ = false;
  auto out = exchange(image);
  // Unless it answered in order (a failure it reports, like an unreadable file), the child's
  // state is unknown: it is stopped now and the next image gets a fresh one.
  if (!answered_) child_.reset();
  return out;
}

Result<OcrOutput, Error> ServedOcr::exchange(const OcrImage& image) {
  using platform::ProcessError;
  const auto deadline = std::chrono::steady_clock::now() + limits_.time_limit;
  auto failed = [&](const Error& e) -> Error {
    const ProcessError* kind = e.find<ProcessError>();
    if (kind && *kind == ProcessError::TimedOut) return timed_out(limits_.time_limit);
    if (kind && *kind == ProcessError::OutputCapped) return capped(limits_.output_cap);
    const std::string tail = text_util::utf8_lossy(child_->error_tail());
    return Error(OcrError::Failed, "ocrtool stopped before answering" + (tail.empty() ? "" : ": " + tail));
  };

  std::string head;
  std::string_view payload;
  std::string path_bytes;
  if (image.pixels) {
    const PixelView& px = *image.pixels;
    head = "rgbx " + std::to_string(px.width) + " " + std::to_string(px.height);
    payload = std::string_view(reinterpret_cast<const char*>(px.rgba), size_t(px.width) * px.height * 4);
  } else {
    path_bytes = image.file.string();
    head = "file " + std::to_string(path_bytes.size());
    payload = path_bytes;
  }
  for (const char* o : kToolOptions) head += std::string("\t") + o;
  head += '\n';
  if (auto w = child_->write(head, deadline); !w) return unexpected(failed(w.error()));
  if (auto w = child_->write(payload, deadline); !w) return unexpected(failed(w.error()));

  // "answer <status> <out bytes> <err bytes>\n", then both texts.
  std::string got;
  size_t nl;
  while ((nl = got.find('\n')) == std::string::npos) {
    if (got.size() > 64)
      return unexpected(Error(OcrError::Failed, "ocrtool answered something unreadable and was stopped"));
    auto r = child_->read(64, deadline);
    if (!r) return unexpected(failed(r.error()));
    if (r->empty()) return unexpected(failed(Error("ended")));
    got += *r;
  }
  int status = 0;
  uint64_t out_n = 0, err_n = 0;
  {
    std::string_view line(got.data(), nl);
    auto next = [&line]() {
      const size_t sp = line.find(' ');
      std::string_view piece = line.substr(0, sp);
      line = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
      return piece;
    };
    const bool ok = next() == "answer" && read_number(next(), status) && read_number(next(), out_n) &&
                    read_number(next(), err_n) && line.empty();
    if (!ok) return unexpected(Error(OcrError::Failed, "ocrtool answered something unreadable and was stopped"));
  }
  if (out_n + err_n > limits_.output_cap || out_n > limits_.output_cap) return unexpected(capped(limits_.output_cap));
  const size_t want = nl + 1 + size_t(out_n + err_n);
  while (got.size() < want) {
    auto r = child_->read(want - got.size(), deadline);
    if (!r) return unexpected(failed(r.error()));
    if (r->empty()) return unexpected(failed(Error("ended")));
    got += *r;
  }
  if (got.size() > want)
    return unexpected(Error(OcrError::Failed, "ocrtool answered something unreadable and was stopped"));
  answered_ = true;
  const std::string_view out(got.data() + nl + 1, out_n), err(got.data() + nl + 1 + out_n, err_n);
  if (status != 0) return unexpected(Error(OcrError::Failed, "Vision OCR failed: " + text_util::utf8_lossy(err)));
  return parse_ocr_output(text_util::utf8_lossy(out));
}

}  // namespace app_lib::ocr_bridge
