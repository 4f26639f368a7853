#include "ocrtool/languages.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

namespace ocrtool {
namespace {

// BCP 47 language subtags whose Tesseract name differs from the subtag itself.
constexpr std::pair<std::string_view, std::string_view> kLanguageNames[] = {
    {"af", "afr"}, {"ar", "ara"}, {"az", "aze"}, {"be", "bel"}, {"bg", "bul"}, {"bn", "ben"}, {"ca", "cat"},
    {"cs", "ces"}, {"da", "dan"}, {"de", "deu"}, {"el", "ell"}, {"en", "eng"}, {"es", "spa"}, {"et", "est"},
    {"fa", "fas"}, {"fi", "fin"}, {"fr", "fra"}, {"ga", "gle"}, {"he", "heb"}, {"hi", "hin"}, {"hr", "hrv"},
    {"hu", "hun"}, {"hy", "hye"}, {"id", "ind"}, {"is", "isl"}, {"it", "ita"}, {"ja", "jpn"}, {"ka", "kat"},
    {"kk", "kaz"}, {"ko", "kor"}, {"ky", "kir"}, {"lt", "lit"}, {"lv", "lav"}, {"mk", "mkd"}, {"mn", "mon"},
    {"ms", "msa"}, {"nb", "nor"}, {"nl", "nld"}, {"no", "nor"}, {"pl", "pol"}, {"pt", "por"}, {"ro", "ron"},
    {"ru", "rus"}, {"sk", "slk"}, {"sl", "slv"}, {"sq", "sqi"}, {"sr", "srp"}, {"sv", "swe"}, {"ta", "tam"},
    {"th", "tha"}, {"tg", "tgk"}, {"tr", "tur"}, {"uk", "ukr"}, {"ur", "urd"}, {"uz", "uzb"}, {"vi", "vie"},
};

constexpr std::string_view kCyrillicScript[] = {"rus", "ukr", "bel", "bul", "srp", "mkd", "kaz", "kir", "mon", "tgk"};
constexpr std::string_view kLatinScript[] = {
    "eng", "deu", "fra", "spa", "ita", "por", "nld", "pol", "ces", "slk", "slv", "hrv", "ron", "hun", "fin", "swe",
    "dan", "nor", "est", "lav", "lit", "tur", "cat", "afr", "aze", "ind", "msa", "vie", "sqi", "isl", "gle", "uzb"};

// Cyrillic letters drawn like Latin ones, and the Latin letter; small capitals (к, м, н, т, в)
// look like the Latin capital.
struct Twin {
  char32_t cyrillic;
  char latin;
  bool small_capital = false;
};
constexpr Twin kTwins[] = {
    {U'А', 'A'},       {U'В', 'B'},       {U'Е', 'E'}, {U'К', 'K'},       {U'М', 'M'},       {U'Н', 'H'},
    {U'О', 'O'},       {U'Р', 'P'},       {U'С', 'C'}, {U'Т', 'T'},       {U'У', 'Y'},       {U'Х', 'X'},
    {U'Ѕ', 'S'},       {U'І', 'I'},       {U'Ј', 'J'}, {U'Ү', 'Y'},       {U'Ԛ', 'Q'},       {U'Ԝ', 'W'},
    {U'а', 'a'},       {U'е', 'e'},       {U'о', 'o'}, {U'р', 'p'},       {U'с', 'c'},       {U'у', 'y'},
    {U'х', 'x'},       {U'ѕ', 's'},       {U'і', 'i'}, {U'ј', 'j'},       {U'һ', 'h'},       {U'ԁ', 'd'},
    {U'ԛ', 'q'},       {U'ԝ', 'w'},       {U'ӏ', 'l'}, {U'к', 'K', true}, {U'м', 'M', true}, {U'н', 'H', true},
    {U'т', 'T', true}, {U'в', 'B', true},
};

const Twin* twin_of(char32_t c) {
  for (const Twin& t : kTwins)
    if (t.cyrillic == c) return &t;
  return nullptr;
}

bool is_cyrillic(char32_t c) { return c >= 0x400 && c <= 0x52F; }
bool is_latin(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7);
}

// The code point at `i` and its length; malformed bytes count as one code point of their own.
std::pair<char32_t, std::size_t> next_code_point(const std::string& s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (n == 1 || i + n > s.size()) return {c, 1};
  char32_t cp = n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {c, 1};
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  return {cp, n};
}

enum class Script { None, Latin, Cyrillic, Twins, Mixed };

Script script_of(const std::string& word) {
  std::size_t latin = 0, twins = 0, cyrillic = 0;
  for (std::size_t i = 0; i < word.size();) {
    const auto [cp, n] = next_code_point(word, i);
    i += n;
    if (is_latin(cp)) ++latin;
    if (is_cyrillic(cp)) ++(twin_of(cp) ? twins : cyrillic);
  }
  if (cyrillic) return Script::Cyrillic;
  if (twins) return latin ? Script::Mixed : Script::Twins;
  return latin ? Script::Latin : Script::None;
}

std::string ascii_fold(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The words of a line (runs between spaces) as [begin, end) byte spans.
std::vector<std::pair<std::size_t, std::size_t>> word_spans(const std::string& line) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    const std::size_t end = std::min(line.find(' ', i), line.size());
    out.emplace_back(i, end);
    i = end;
  }
  return out;
}

template <std::size_t N>
bool listed(const std::string_view (&names)[N], std::string_view n) {
  return std::find(std::begin(names), std::end(names), n) != std::end(names);
}

}  // namespace

std::string latin_when_mixed_with_cyrillic(const std::string& languages) {
  std::string latin;
  bool cyrillic = false;
  std::string_view rest = languages;
  while (!rest.empty()) {
    const std::size_t plus = rest.find('+');
    const std::string_view name = rest.substr(0, plus);
    rest = plus == std::string_view::npos ? std::string_view{} : rest.substr(plus + 1);
    if (listed(kCyrillicScript, name)) cyrillic = true;
    if (listed(kLatinScript, name)) latin += (latin.empty() ? "" : "+") + std::string(name);
  }
  return cyrillic ? latin : "";
}

std::string languages_other_than(const std::string& languages, const std::string& taken) {
  const std::string bounded = "+" + taken + "+";
  std::string out;
  std::string_view rest = languages;
  while (!rest.empty()) {
    const std::size_t plus = rest.find('+');
    const std::string name(rest.substr(0, plus));
    rest = plus == std::string_view::npos ? std::string_view{} : rest.substr(plus + 1);
    if (!name.empty() && bounded.find("+" + name + "+") == std::string::npos) out += (out.empty() ? "" : "+") + name;
  }
  return out;
}

bool has_cyrillic(const std::string& text) {
  // U+0400..U+04FF are encoded as lead bytes 0xD0..0xD3.
  for (unsigned char c : text)
    if (c >= 0xD0 && c <= 0xD3) return true;
  return false;
}

std::string latin_twins(const std::string& word) {
  std::string out;
  bool small_capitals = false;
  for (std::size_t i = 0; i < word.size();) {
    const auto [cp, n] = next_code_point(word, i);
    if (const Twin* t = twin_of(cp)) small_capitals |= t->small_capital;
    i += n;
  }
  for (std::size_t i = 0; i < word.size();) {
    const auto [cp, n] = next_code_point(word, i);
    const Twin* t = twin_of(cp);
    if (!t) {
      out.append(word, i, n);
    } else {
      // A small capital means the word was set in capitals: its other twins are capitals too.
      char c = t->latin;
      if (small_capitals && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      out += c;
    }
    i += n;
  }
  return out;
}

void settle_look_alikes(std::vector<LineReading>& lines) {
  std::size_t page_latin = 0, page_cyrillic = 0;
  for (const LineReading& l : lines)
    for (auto [b, e] : word_spans(l.text)) {
      const Script s = script_of(l.text.substr(b, e - b));
      page_latin += s == Script::Latin;
      page_cyrillic += s == Script::Cyrillic;
    }
  for (LineReading& l : lines) {
    if (!has_cyrillic(l.text)) continue;
    const auto spans = word_spans(l.text);
    std::size_t latin = 0, cyrillic = 0;
    for (auto [b, e] : spans) {
      const Script s = script_of(l.text.substr(b, e - b));
      latin += s == Script::Latin;
      cyrillic += s == Script::Cyrillic;
    }
    const bool latin_line = latin > cyrillic || (latin == 0 && cyrillic == 0 && page_latin > page_cyrillic);
    const auto other = word_spans(l.latin);
    std::string settled;
    std::size_t done = 0;
    for (std::size_t w = 0; w < spans.size(); ++w) {
      const auto [b, e] = spans[w];
      const std::string word = l.text.substr(b, e - b);
      const Script s = script_of(word);
      std::string out = word;
      if (s == Script::Mixed || (s == Script::Twins && latin_line)) {
        out = latin_twins(word);
        // The Latin reading of the same word, where the two readings line up word for word.
        if (other.size() == spans.size()) {
          const std::string read = l.latin.substr(other[w].first, other[w].second - other[w].first);
          if (ascii_fold(read) == ascii_fold(out)) out = read;
        }
      }
      settled.append(l.text, done, b - done);
      settled += out;
      done = e;
    }
    settled.append(l.text, done, std::string::npos);
    l.text = std::move(settled);
  }
}

std::string tesseract_name(const std::string& tag) {
  std::string t = tag;
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The name becomes part of a file path: nothing else may pass.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return "";
  }
  // POSIX-style tags ("en_US", "zh_TW") read like BCP 47; Tesseract names ("chi_sim") stay whole.
  if (t.size() > 2 && t[2] == '_') std::replace(t.begin(), t.end(), '_', '-');
  const std::size_t cut = t.find('-');
  const std::string lang = t.substr(0, cut);
  if (lang.empty()) return "";
  if (lang == "zh") {
    const std::string rest = cut == std::string::npos ? "" : t.substr(cut);
    const bool traditional = rest.find("-hant") != std::string::npos || rest == "-tw" || rest == "-hk" || rest == "-mo";
    return traditional ? "chi_tra" : "chi_sim";
  }
  for (const auto& [bcp, tess] : kLanguageNames)
    if (lang == bcp) return std::string(tess);
  return lang;
}

std::string tesseract_languages(const std::vector<std::string>& tags,
                                const std::function<bool(const std::string&)>& installed) {
  std::vector<std::string> names;
  for (const std::string& tag : tags) {
    const std::string name = tesseract_name(tag);
    if (name.empty() || std::find(names.begin(), names.end(), name) != names.end() || !installed(name)) continue;
    names.push_back(name);
  }
  if (names.empty()) return "rus+eng";
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : "+") + n;
  return out;
}

}  // namespace ocrtool
