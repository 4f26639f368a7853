#include "analytics/hourly/advisor_text.h"

#include <algorithm>
#include <array>
#include <string>

#include "analytics/embedding/texts.h"
#include "base/text_util.h"

namespace app_lib::analytics::hourly::advisor_text {

namespace {

constexpr std::array<std::string_view, 46> kInterfaceWords = {
    "close",   "minimize", "maximize", "file", "edit",    "view",   "window", "help",  "paste",    "copy",
    "cut",     "undo",     "redo",     "save", "open",    "new",    "print",  "exit",  "find",     "back",
    "forward", "refresh",  "home",     "tab",  "toolbar", "button", "menu",   "tools", "settings", "format",
    "table",   "link",     "select",   "all",  "ok",      "cancel", "apply",  "yes",   "no",       "insert",
    "replace", "goto",     "ribbon",   "mode", "skip",    "read"};

constexpr std::u32string_view kEdge = U".,;:!?()[]{}|/\\\"'\u00AB\u00BB\u2014\u2013-_=+<>";

bool is_edge(char32_t c) { return kEdge.find(c) != std::u32string_view::npos; }

bool keep(std::string_view token) {
  std::u32string t = text_util::to_u32(token);
  std::size_t a = 0, b = t.size();
  while (a < b && is_edge(t[a])) ++a;
  while (b > a && is_edge(t[b - 1])) --b;
  if (b - a < 3) return false;
  const std::string lower = text_util::to_lower_unicode(text_util::from_u32(std::u32string_view(t).substr(a, b - a)));
  return std::find(kInterfaceWords.begin(), kInterfaceWords.end(), lower) == kInterfaceWords.end();
}

bool is_white(char32_t c) {
  const std::string s = text_util::from_u32(std::u32string_view(&c, 1));
  return text_util::trim_unicode(s).empty();
}

}  // namespace

std::string clean_ocr_text(std::string_view text, std::size_t max_chars) {
  // No-break spaces count as blanks (they already are white space); split at runs of white space.
  std::u32string u = text_util::to_u32(text);
  std::string out;
  std::size_t i = 0;
  while (i < u.size()) {
    while (i < u.size() && is_white(u[i])) ++i;
    std::size_t j = i;
    while (j < u.size() && !is_white(u[j])) ++j;
    if (j > i) {
      const std::string token = text_util::from_u32(std::u32string_view(u).substr(i, j - i));
      if (keep(token)) {
        if (!out.empty()) out += ' ';
        out += token;
      }
    }
    i = j;
  }
  return std::string(text_util::first_chars(out, max_chars));
}

std::string make_advisor_text(std::string_view window_title, std::string_view app, std::string_view ocr_text) {
  const std::string t = phase1::embeddings::clean_window_title(window_title, app);
  const std::string o = clean_ocr_text(ocr_text, kEmbedChars);
  const std::string head = (t.empty() || t == app) ? std::string(app) : t + " " + t;
  return "passage: " + head + " " + std::string(app) + " " + o;
}

}  // namespace app_lib::analytics::hourly::advisor_text
