#include "ocrtool/tesseract_engine.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

namespace ocrtool {
namespace {

struct PixDeleter {
  void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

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
    {"uz", "uzb"}, {"vi", "vie"}, {"zh", "chi_sim"},
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The Tesseract name for one tag, or "" when it has none. Only letters and '_' reach the file system.
std::string tesseract_name(const std::string& tag) {
  const std::string t = lower(tag);
  const std::string lang = t.substr(0, t.find_first_of("-_"));
  if (lang == "zh") {
    const bool traditional = t.find("hant") != std::string::npos || t.find("-tw") != std::string::npos ||
                             t.find("-hk") != std::string::npos || t.find("-mo") != std::string::npos;
    return traditional ? "chi_tra" : "chi_sim";
  }
  for (const auto& [bcp, tess] : kLanguageNames)
    if (lang == bcp) return std::string(tess);
  // Tesseract's own names ("deu", "chi_sim") are taken as they are.
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; }))
    return "";
  return t;
}

// Grey bytes for the recogniser: transparent parts count as white, and a mostly dark picture
// (dark themes) is inverted, because the recogniser reads dark text on light ground far better.
std::vector<std::uint8_t> to_grey(const Image& image) {
  const std::size_t n = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  std::vector<std::uint8_t> grey(n);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &image.rgba[i * 4];
    const unsigned lum = (p[0] * 77u + p[1] * 150u + p[2] * 29u) >> 8;  // premultiplied
    const unsigned v = std::min(255u, lum + (255u - p[3]));
    grey[i] = static_cast<std::uint8_t>(v);
    sum += v;
  }
  if (n > 0 && sum / n < 110)
    for (auto& v : grey) v = static_cast<std::uint8_t>(255 - v);
  return grey;
}

}  // namespace

std::string tesseract_languages(const std::vector<std::string>& tags, const std::string& tessdata_dir) {
  const auto installed = [&](const std::string& name) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(tessdata_dir) / (name + ".traineddata"), ec);
  };
  std::vector<std::string> names;
  for (const std::string& tag : tags) {
    const std::string name = tesseract_name(tag);
    if (name.empty() || !installed(name) || std::find(names.begin(), names.end(), name) != names.end())
      continue;
    names.push_back(name);
  }
  if (names.empty()) return "rus+eng";
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : "+") + n;
  return out;
}

TesseractEngine::TesseractEngine(std::string tessdata_dir) : tessdata_dir_(std::move(tessdata_dir)) {
  setMsgSeverity(L_SEVERITY_NONE);  // Leptonica would print its own decode errors to stderr
}

app_lib::Result<Image, std::string> TesseractEngine::load(const std::string& path) {
  PixPtr pix(pixRead(path.c_str()));
  if (!pix) return app_lib::unexpected(std::string("cannot decode"));
  const bool has_alpha = pixGetDepth(pix.get()) == 32 && pixGetSpp(pix.get()) == 4;
  PixPtr rgb(pixConvertTo32(pix.get()));
  if (!rgb) return app_lib::unexpected(std::string("cannot convert"));
  pix.reset();
  Image image;
  image.width = static_cast<std::int32_t>(pixGetWidth(rgb.get()));
  image.height = static_cast<std::int32_t>(pixGetHeight(rgb.get()));
  if (image.width <= 0 || image.height <= 0) return app_lib::unexpected(std::string("empty image"));
  image.rgba.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
  const l_uint32* data = pixGetData(rgb.get());
  const l_int32 wpl = pixGetWpl(rgb.get());
  std::uint8_t* out = image.rgba.data();
  for (std::int32_t y = 0; y < image.height; ++y) {
    const l_uint32* row = data + static_cast<std::size_t>(y) * static_cast<std::size_t>(wpl);
    for (std::int32_t x = 0; x < image.width; ++x, out += 4) {
      const l_uint32 w = row[x];
      const unsigned a = has_alpha ? (w & 0xff) : 255;
      out[0] = static_cast<std::uint8_t>(((w >> 24) & 0xff) * a / 255);
      out[1] = static_cast<std::uint8_t>(((w >> 16) & 0xff) * a / 255);
      out[2] = static_cast<std::uint8_t>(((w >> 8) & 0xff) * a / 255);
      out[3] = static_cast<std::uint8_t>(a);
    }
  }
  return image;
}

// Engine settings:
// - accurate: page segmentation auto, and lines read with low confidence are tried again inverted;
// - fast: the same without the inverted second try;
// - language correction on: the language's word lists guide the line decoder; off: they are not
//   loaded, so the decoder reads characters only.
app_lib::Result<std::vector<Observation>, std::string> TesseractEngine::recognize(
    const Image& image, const RecognitionRequest& request) {
  const std::vector<std::uint8_t> grey = to_grey(image);
  const std::string langs = tesseract_languages(request.languages, tessdata_dir_);

  tesseract::TessBaseAPI api;
  api.SetVariable("debug_file", "/dev/null");  // keeps Tesseract's chatter off stderr
  const std::string dawg = request.language_correction ? "1" : "0";
  const std::vector<std::string> vars{"load_system_dawg", "load_freq_dawg"};
  const std::vector<std::string> values{dawg, dawg};
  if (api.Init(tessdata_dir_.c_str(), langs.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &vars, &values,
               false) != 0)
    return app_lib::unexpected("cannot load the recognition languages " + langs + " from " + tessdata_dir_);
  api.SetPageSegMode(tesseract::PSM_AUTO);
  api.SetVariable("tessedit_do_invert", request.level == RecognitionLevel::Fast ? "0" : "1");
  api.SetImage(grey.data(), image.width, image.height, 1, image.width);
  api.SetSourceResolution(96);  // screen pixels; also stops the resolution guess
  if (api.Recognize(nullptr) != 0) return app_lib::unexpected(std::string("recognition failed"));

  std::vector<Observation> out;
  const double W = image.width, H = image.height;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (it && !it->Empty(tesseract::RIL_TEXTLINE)) {
    do {
      int left = 0, top = 0, right = 0, bottom = 0;
      if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
      std::unique_ptr<char[]> raw(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      Observation o;
      if (raw) {
        std::string text(raw.get());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // A line of white space alone is no reading.
        if (text.find_first_not_of(" \t") != std::string::npos) o.text = std::move(text);
      }
      o.x = left / W;
      o.w = (right - left) / W;
      o.y = 1.0 - bottom / H;
      o.h = (bottom - top) / H;
      o.confidence = it->Confidence(tesseract::RIL_TEXTLINE);
      out.push_back(std::move(o));
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  api.End();
  return out;
}

}  // namespace ocrtool
