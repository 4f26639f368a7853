#include "ocrtool/languages.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace ocrtool {
namespace {

// BCP 47 language subtags whose Tesseract name differs from the subtag itself.
constexpr std::pair<std::string_view, std::string_view> kLanguageNames[] = {
    {"af", "afr"}, {"ar", "ara"}, {"az", "aze"}, {"be", "bel"}, {"bg", "bul"}, {"bn", "ben"},
    {"ca", "cat"}, {"cs", "ces"}, {"da", "dan"}, {"de", "deu"}, {"el", "ell"}, {"en", "eng"},
    {"es", "spa"}, {"et", "est"}, {"fa", "fas"}, {"fi", "fin"}, {"fr", "fra"}, {"ga", "gle"},
    {"he", "heb"}, {"hi", "hin"}, {"hr", "hrv"}, {"hu", "hun"}, {"hy", "hye"}, {"id", "ind"},
    {"is", "isl"}, {"it", "ita"}, {"ja", "jpn"}, {"ka", "kat"}, {"kk", "kaz"}, {"ko", "kor"},
    {"ky", "kir"}, {"lt", "lit"}, {"lv", "lav"}, {"mk", "mkd"}, {"mn", "mon"}, {"ms", "msa"},
    {"nb", "nor"}, {"nl", "nld"}, {"no", "nor"}, {"pl", "pol"}, {"pt", "por"}, {"ro", "ron"},
    {"ru", "rus"}, {"sk", "slk"}, {"sl", "slv"}, {"sq", "sqi"}, {"sr", "srp"}, {"sv", "swe"},
    {"ta", "tam"}, {"th", "tha"}, {"tg", "tgk"}, {"tr", "tur"}, {"uk", "ukr"}, {"ur", "urd"},
    {"uz", "uzb"}, {"vi", "vie"},
};

constexpr std::string_view kCyrillicScript[] = {"rus", "ukr", "bel", "bul", "srp", "mkd",
                                                "kaz", "kir", "mon", "tgk"};
constexpr std::string_view kLatinScript[] = {
    "eng", "deu", "fra", "spa", "ita", "por", "nld", "pol", "ces", "slk", "slv", "hrv", "ron", "hun",
    "fin", "swe", "dan", "nor", "est", "lav", "lit", "tur", "cat", "afr", "aze", "ind", "msa", "vie",
    "sqi", "isl", "gle", "uzb"};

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

bool has_cyrillic(const std::string& text) {
  // U+0400..U+04FF are encoded as lead bytes 0xD0..0xD3.
  for (unsigned char c : text)
    if (c >= 0xD0 && c <= 0xD3) return true;
  return false;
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
    const bool traditional = rest.find("-hant") != std::string::npos || rest == "-tw" || rest == "-hk" ||
                             rest == "-mo";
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
