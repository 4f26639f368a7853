#include "ocrtool/tesseract_engine.h"

#include "ocrtool/languages.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <utility>

namespace ocrtool {
namespace {

struct PixDeleter {
  void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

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

TesseractEngine::TesseractEngine(std::string tessdata_dir) : tessdata_dir_(std::move(tessdata_dir)) {
  setMsgSeverity(L_SEVERITY_NONE);  // Leptonica would print its own decode errors to stderr
}

app_lib::Result<Image, std::string> TesseractEngine::load(const std::string& path) {
  PixPtr pix(pixRead(path.c_str()));
  if (!pix) return app_lib::unexpected(std::string("cannot decode"));
  const bool has_alpha = pixGetDepth(pix.get()) == 32 && pixGetSpp(pix.get()) == 4;
  // Screenshots decode to 32 bits already; only other depths need converting (which copies).
  if (pixGetDepth(pix.get()) != 32) {
    pix.reset(pixConvertTo32(pix.get()));
    if (!pix) return app_lib::unexpected(std::string("cannot convert"));
  }
  Image image;
  image.width = static_cast<std::int32_t>(pixGetWidth(pix.get()));
  image.height = static_cast<std::int32_t>(pixGetHeight(pix.get()));
  if (image.width <= 0 || image.height <= 0) return app_lib::unexpected(std::string("empty image"));
  image.rgba.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
  const l_uint32* data = pixGetData(pix.get());
  const l_int32 wpl = pixGetWpl(pix.get());
  std::uint8_t* out = image.rgba.data();
  for (std::int32_t y = 0; y < image.height; ++y) {
    const l_uint32* row = data + static_cast<std::size_t>(y) * static_cast<std::size_t>(wpl);
    if (!has_alpha) {
      for (std::int32_t x = 0; x < image.width; ++x, out += 4) {
        const l_uint32 w = row[x];
        out[0] = static_cast<std::uint8_t>(w >> 24);
        out[1] = static_cast<std::uint8_t>(w >> 16);
        out[2] = static_cast<std::uint8_t>(w >> 8);
        out[3] = 255;
      }
      continue;
    }
    for (std::int32_t x = 0; x < image.width; ++x, out += 4) {
      const l_uint32 w = row[x];
      const unsigned a = w & 0xff;
      out[0] = static_cast<std::uint8_t>(((w >> 24) & 0xff) * a / 255);
      out[1] = static_cast<std::uint8_t>(((w >> 16) & 0xff) * a / 255);
      out[2] = static_cast<std::uint8_t>(((w >> 8) & 0xff) * a / 255);
      out[3] = static_cast<std::uint8_t>(a);
    }
  }
  return image;
}

// Engine settings (LSTM recogniser, one thread):
// - page segmentation "sparse text" for both levels: screens are columns, panels and toolbars, and
//   automatic page layout joins neighbouring columns into one line ("Contacts Anna: can you ...");
// - accurate: lines read with low confidence are tried again inverted (light text on dark);
// - fast: the same without that second try;
// - language correction on: the languages' word lists guide the line decoder; off: they are not
//   loaded, so the decoder reads characters alone.
app_lib::Result<std::vector<Observation>, std::string> TesseractEngine::recognize(
    const Image& image, const RecognitionRequest& request) {
  const std::vector<std::uint8_t> grey = to_grey(image);
  const std::string langs = tesseract_languages(request.languages, [&](const std::string& name) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(tessdata_dir_) / (name + ".traineddata"), ec);
  });

  tesseract::TessBaseAPI api;
  api.SetVariable("debug_file", "/dev/null");  // keeps Tesseract's chatter off stderr
  const std::string dawg = request.language_correction ? "1" : "0";
  const std::vector<std::string> vars{"load_system_dawg", "load_freq_dawg"};
  const std::vector<std::string> values{dawg, dawg};
  if (api.Init(tessdata_dir_.c_str(), langs.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &vars, &values,
               false) != 0)
    return app_lib::unexpected("cannot load the recognition languages " + langs + " from " + tessdata_dir_);
  api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  api.SetVariable("tessedit_do_invert", request.level == RecognitionLevel::Fast ? "0" : "1");
  // Paragraphs are found from the layout alone: the report has lines, and finding them again from
  // the recognised text walks every line's text once more.
  api.SetVariable("paragraph_text_based", "0");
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
