#include "platform/global_shortcuts.h"

#include <algorithm>
#include <optional>
#include <cctype>
#include <utility>
#include <vector>

namespace app_lib::platform {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<std::uint32_t> modifier(const std::string& t) {
  static const std::pair<const char*, std::uint32_t> table[] = {{"cmdorctrl", kCtrl}, {"commandorcontrol", kCtrl},
                                                                {"ctrl", kCtrl},      {"control", kCtrl},
                                                                {"shift", kShift},    {"alt", kAlt},
                                                                {"option", kAlt},     {"altgr", kAlt},
                                                                {"cmd", kSuper},      {"command", kSuper},
                                                                {"super", kSuper},    {"meta", kSuper}};
  for (auto& [n, m] : table)
    if (t == n) return m;
  return std::nullopt;
}

std::optional<std::string> key_name(const std::string& raw) {
  const std::string t = lower(raw);
  if (raw.size() == 1) {
    unsigned char c = static_cast<unsigned char>(raw[0]);
    if (std::isalpha(c)) return std::string(1, char(std::toupper(c)));
    if (std::isdigit(c)) return raw;
    static const std::pair<char, const char*> punct[] = {
        {'+', "plus"},         {')', "parenright"}, {'!', "exclam"},      {'@', "at"},        {'#', "numbersign"},
        {'$', "dollar"},       {'%', "percent"},    {'^', "asciicircum"}, {'&', "ampersand"}, {'*', "asterisk"},
        {'(', "parenleft"},    {':', "colon"},      {';', "semicolon"},   {'<', "less"},      {'=', "equal"},
        {'>', "greater"},      {'?', "question"},   {'~', "asciitilde"},  {'`', "grave"},     {'[', "bracketleft"},
        {']', "bracketright"}, {'{', "braceleft"},  {'}', "braceright"},  {'|', "bar"},       {'\\', "backslash"},
        {'\'', "apostrophe"},  {'"', "quotedbl"},   {',', "comma"},       {'.', "period"},    {'/', "slash"},
        {'-', "minus"},        {'_', "underscore"}};
    for (auto& [ch, name] : punct)
      if (raw[0] == ch) return std::string(name);
    return std::nullopt;
  }
  if (t.size() >= 2 && t.size() <= 3 && t[0] == 'f' &&
      std::all_of(t.begin() + 1, t.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    int n = std::stoi(t.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
    return std::nullopt;
  }
  static const std::pair<const char*, const char*> named[] = {{"space", "space"},
                                                              {"tab", "Tab"},
                                                              {"enter", "Return"},
                                                              {"return", "Return"},
                                                              {"escape", "Escape"},
                                                              {"esc", "Escape"},
                                                              {"backspace", "BackSpace"},
                                                              {"delete", "Delete"},
                                                              {"insert", "Insert"},
                                                              {"home", "Home"},
                                                              {"end", "End"},
                                                              {"pageup", "Prior"},
                                                              {"pagedown", "Next"},
                                                              {"up", "Up"},
                                                              {"down", "Down"},
                                                              {"left", "Left"},
                                                              {"right", "Right"},
                                                              {"plus", "plus"},
                                                              {"minus", "minus"},
                                                              {"capslock", "Caps_Lock"},
                                                              {"printscreen", "Print"}};
  for (auto& [n, k] : named)
    if (t == n) return std::string(k);
  return std::nullopt;
}

}  // namespace

Result<Accelerator, std::string> parse_accelerator(std::string_view text) {
  Accelerator a;
  bool have_key = false;
  std::size_t pos = 0;
  if (text.empty()) return unexpected(std::string("empty shortcut"));
  while (pos <= text.size()) {
    std::size_t plus = text.find('+', pos);
    // A "+" as the last token is the plus key ("Ctrl++").
    if (plus == pos && pos + 1 == text.size()) plus = std::string_view::npos;
    std::string tok(text.substr(pos, plus == std::string_view::npos ? std::string_view::npos : plus - pos));
    if (tok.empty()) return unexpected("empty part in " + std::string(text));
    if (auto m = modifier(lower(tok))) {
      if (have_key) return unexpected("modifier after the key: " + tok);
      a.modifiers |= *m;
    } else if (auto k = key_name(tok)) {
      if (have_key) return unexpected("more than one key: " + tok);
      a.key = *k;
      have_key = true;
    } else {
      return unexpected("unknown key: " + tok);
    }
    if (plus == std::string_view::npos) break;
    pos = plus + 1;
  }
  if (!have_key) return unexpected(std::string("no key, only modifiers"));
  return a;
}

}  // namespace app_lib::platform
