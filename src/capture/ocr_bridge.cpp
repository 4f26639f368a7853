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

}  // namespace

Result<OcrOutput, Error> run_ocr(platform::ProcessLauncher& processes, const std::filesystem::path& tool,
                                 const std::filesystem::path& image, std::chrono::milliseconds limit) {
  platform::ProcessSpec spec;
  spec.argv = {tool.string(), image.string(), "--mode", "accurate", "--langs", "ru-RU,en-US",
               "--output-format", "legacy"};
  spec.time_limit = limit;
  auto r = processes.run(spec);
  if (!r) return unexpected(Error(OcrError::Spawn, r.error().message(), std::move(r.error())));
  if (r->output_capped)
    return unexpected(Error(OcrError::Failed, "ocrtool wrote more than " +
                                                  std::to_string(spec.output_cap >> 20) + " MB and was stopped"));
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

}  // namespace app_lib::ocr_bridge
