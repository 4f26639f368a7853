#include "ocrtool/tesseract_engine.h"

#include "ocrtool/languages.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

namespace ocrtool {
namespace {

struct PixDeleter {
  void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// Grey bytes for the recogniser: dark text on a white ground everywhere, which it reads far
// better. Screens mix grounds (a light dialog on a dark desktop, a dark sidebar beside a light
// page), so each tile is measured against its own most common shade, its background: the
// distance from it becomes darkness. Light-on-dark turns dark-on-light, and every ground turns
// the same white, so a dark panel is not taken for a picture and skipped.
// A tile across the edge of a window holds two grounds: the second one (a shade filling whole
// rows or columns of the tile, a quarter of it or more; text strokes never do) turns white too.
// Otherwise the strip of desktop beside a short window turns into a dark bar, and a text line
// framed by such bars is taken for part of a picture and never read. Each row (or column) of such
// a tile is measured against the ground it mostly shows: light text on a coloured bar under a
// light page would otherwise be measured against the page's ground in the tile it shares with
// the page, and the tops of its letters vanish ("Col" read "col").
constexpr int kShadeTile = 32;

std::vector<std::uint8_t> to_grey(const Image& image) {
  const int W = image.width, H = image.height;
  const std::size_t n = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
  std::vector<std::uint8_t> grey(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &image.rgba[i * 4];
    const unsigned lum = (p[0] * 77u + p[1] * 150u + p[2] * 29u) >> 8;  // premultiplied
    // Transparent parts count as white.
    grey[i] = static_cast<std::uint8_t>(std::min(255u, lum + (255u - p[3])));
  }
  auto at = [&](int x, int y) -> std::uint8_t& { return grey[static_cast<std::size_t>(y) * W + x]; };
  for (int ty = 0; ty < H; ty += kShadeTile)
    for (int tx = 0; tx < W; tx += kShadeTile) {
      const int x1 = std::min(W, tx + kShadeTile), y1 = std::min(H, ty + kShadeTile);
      const int tw = x1 - tx, th = y1 - ty;
      unsigned hist[256] = {};
      for (int y = ty; y < y1; ++y)
        for (int x = tx; x < x1; ++x) ++hist[at(x, y)];
      const int background = static_cast<int>(std::max_element(std::begin(hist), std::end(hist)) - std::begin(hist));
      // Pixels per shade in rows, and in columns, of that shade alone.
      unsigned in_rows[256] = {}, in_cols[256] = {};
      for (int y = ty; y < y1; ++y) {
        const std::uint8_t v = at(tx, y);
        int x = tx + 1;
        while (x < x1 && at(x, y) == v) ++x;
        if (x == x1) in_rows[v] += static_cast<unsigned>(tw);
      }
      for (int x = tx; x < x1; ++x) {
        const std::uint8_t v = at(x, ty);
        int y = ty + 1;
        while (y < y1 && at(x, y) == v) ++y;
        if (y == y1) in_cols[v] += static_cast<unsigned>(th);
      }
      int second = -1;
      unsigned best = 0;
      for (int s = 0; s < 256; ++s) {
        const unsigned solid = std::max(in_rows[s], in_cols[s]);
        if (s != background && solid > best) best = solid, second = s;
      }
      if (best * 4 < static_cast<unsigned>(tw * th)) second = -1;
      // The ground of each row (or column, as the second ground fills them): the second one where
      // it shows more than the first.
      const bool by_rows = second >= 0 && in_rows[second] >= in_cols[second];
      int ground[kShadeTile];
      std::fill(std::begin(ground), std::end(ground), background);
      if (second >= 0) {
        int votes[kShadeTile] = {};
        for (int y = ty; y < y1; ++y)
          for (int x = tx; x < x1; ++x) {
            const int v = at(x, y);
            votes[by_rows ? y - ty : x - tx] += (v == second) - (v == background);
          }
        for (int i = 0; i < kShadeTile; ++i)
          if (votes[i] > 0) ground[i] = second;
      }
      for (int y = ty; y < y1; ++y)
        for (int x = tx; x < x1; ++x) {
          std::uint8_t& v = at(x, y);
          const int distance = std::abs(int(v) - ground[by_rows ? y - ty : x - tx]) * 3 / 2;
          v = static_cast<std::uint8_t>(255 - std::min(255, distance));
        }
    }
  return grey;
}

}  // namespace

// One loaded recogniser: the models of one language set, with or without the word lists.
struct TesseractEngine::Recogniser {
  tesseract::TessBaseAPI api;
  bool ready = false;
  bool init(const std::string& dir, const std::string& langs, bool correction) {
    api.SetVariable("debug_file", "/dev/null");  // keeps Tesseract's chatter off stderr
    const std::string dawg = correction ? "1" : "0";
    const std::vector<std::string> vars{"load_system_dawg", "load_freq_dawg"};
    const std::vector<std::string> values{dawg, dawg};
    ready = api.Init(dir.c_str(), langs.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &vars, &values, false) == 0;
    if (ready) api.SetVariable("paragraph_text_based", "0");
    return ready;
  }
  ~Recogniser() {
    if (ready) api.End();
  }
};

namespace {

std::string line_text(char* raw) {
  std::unique_ptr<char[]> owned(raw);
  if (!owned) return {};
  std::string text(owned.get());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // A line of white space alone is no reading.
  if (text.find_first_not_of(" \t") == std::string::npos) return {};
  return text;
}

// Words of one text line closer than this many line heights belong to one observation.
constexpr int kPieceGap = 3;

// A recognised word: its box in image pixels and its confidence (0..100).
struct Word {
  int left = 0, top = 0, right = 0, bottom = 0;
  std::string text;
  float confidence = 0;
};

// A run of words of one recognised line, with its box.
struct TextPiece {
  int left = 0, top = 0, right = 0, bottom = 0;
  std::vector<Word> words;

  std::string text() const {
    std::string out;
    for (const Word& w : words) out += (out.empty() ? "" : " ") + w.text;
    return out;
  }
  float confidence() const {
    float sum = 0;
    for (const Word& w : words) sum += w.confidence;
    return words.empty() ? 0 : sum / static_cast<float>(words.size());
  }
  // The lowest confidence of its words in Cyrillic letters (the mean when there are none): a Latin
  // word misread in Cyrillic on an otherwise well-read line is judged by itself, not by its
  // neighbours.
  float cyrillic_confidence() const {
    float lowest = 101;
    for (const Word& w : words)
      if (has_cyrillic(w.text)) lowest = std::min(lowest, w.confidence);
    return lowest <= 100 ? lowest : confidence();
  }
  // Most of its words are in Cyrillic letters.
  bool cyrillic() const {
    std::size_t n = 0;
    for (const Word& w : words) n += has_cyrillic(w.text);
    return n * 2 > words.size();
  }
};

// The piece with its box and its words' boxes shifted by (dx, dy).
TextPiece moved(TextPiece p, int dx, int dy) {
  p.left += dx, p.right += dx, p.top += dy, p.bottom += dy;
  for (Word& w : p.words) w.left += dx, w.right += dx, w.top += dy, w.bottom += dy;
  return p;
}

// The recognised lines, each cut where two words stand more than kPieceGap line heights apart.
std::vector<TextPiece> line_pieces(tesseract::TessBaseAPI& api) {
  std::vector<TextPiece> pieces;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it || it->Empty(tesseract::RIL_WORD)) return pieces;
  int line_height = 0;
  bool open = false;  // the last piece takes the next word if it is near
  do {
    if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
      open = false;
      int l = 0, t = 0, r = 0, b = 0;
      line_height = it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b) ? b - t : 0;
    }
    Word w;
    if (!it->BoundingBox(tesseract::RIL_WORD, &w.left, &w.top, &w.right, &w.bottom)) continue;
    w.text = line_text(it->GetUTF8Text(tesseract::RIL_WORD));
    if (w.text.empty()) continue;
    w.confidence = it->Confidence(tesseract::RIL_WORD);
    if (open && w.left - pieces.back().right > kPieceGap * line_height) open = false;
    if (!open) {
      pieces.push_back({w.left, w.top, w.right, w.bottom, {}});
      open = true;
    }
    TextPiece& p = pieces.back();
    p.left = std::min(p.left, w.left);
    p.top = std::min(p.top, w.top);
    p.right = std::max(p.right, w.right);
    p.bottom = std::max(p.bottom, w.bottom);
    p.words.push_back(std::move(w));
  } while (it->Next(tesseract::RIL_WORD));
  return pieces;
}

// The reading of one text line: its pieces with boxes relative to the line's box, and the Latin
// reading of each where a Cyrillic one stayed.
struct KeptLine {
  std::vector<TextPiece> pieces;
  std::vector<std::string> latin;
};

}  // namespace

// Readings of lines by what names them (the request and the line's pixels), the ones used
// recently first: two generations of at most kKeptLines each; a line found in the older one
// moves to the newer, and when the newer is full the older is dropped.
class TesseractEngine::KeptLines {
 public:
  std::optional<KeptLine> find(const std::string& key) {
    if (auto it = recent_.find(key); it != recent_.end()) return it->second;
    auto it = older_.find(key);
    if (it == older_.end()) return std::nullopt;
    KeptLine line = std::move(it->second);
    older_.erase(it);
    keep(key, line);
    return line;
  }
  void keep(std::string key, KeptLine line) {
    if (recent_.size() >= kKeptLines) older_ = std::exchange(recent_, {});
    recent_.insert_or_assign(std::move(key), std::move(line));
  }
  void clear() {
    recent_.clear();
    older_.clear();
  }

 private:
  static constexpr std::size_t kKeptLines = 512;
  std::unordered_map<std::string, KeptLine> recent_, older_;
};

namespace {

// A line read with less mean confidence than this, where Latin and Cyrillic languages are both
// requested, is read again by the other script's recogniser.
constexpr float kSettledLine = 65;
// Words read with less confidence than this are read once more on their own, enlarged.
constexpr float kDoubtfulWord = 80;
constexpr std::size_t kMaxWordRereads = 32;
constexpr std::size_t kMaxEnlargedWordRereads = 16;
constexpr int kWordScale = 3;
// Rows kept above and below a word's box (its box is tight around the ink: a word without
// ascenders would lose the line's height), and white added around the enlarged word. Nothing is
// kept beside it: a sliver of the next letter reads as a quote or a colon.
constexpr int kWordMargin = 3;
constexpr int kWordBorder = 12;

// Pixels of grey, one byte each, rows top to bottom.
struct Enlarged {
  std::vector<std::uint8_t> pixels;
  int width = 0, height = 0;
};

// The grey pixels of [x0, x1) x [y0, y1) of an image `W` wide, enlarged `scale` times by linear
// interpolation, on a white border `border` pixels wide.
Enlarged scale_up(const std::vector<std::uint8_t>& grey, int W, int x0, int y0, int x1, int y1, int scale, int border) {
  Enlarged e;
  if (x1 - x0 < 2 || y1 - y0 < 2) return e;
  const int sw = (x1 - x0) * scale, sh = (y1 - y0) * scale;
  e.width = sw + 2 * border;
  e.height = sh + 2 * border;
  e.pixels.assign(static_cast<std::size_t>(e.width) * static_cast<std::size_t>(e.height), 255);
  auto src = [&](int x, int y) {
    return float(grey[static_cast<std::size_t>(std::clamp(y, y0, y1 - 1)) * W + std::clamp(x, x0, x1 - 1)]);
  };
  for (int y = 0; y < sh; ++y) {
    const float fy = (y + 0.5f) / scale - 0.5f + y0;
    const int iy = static_cast<int>(std::floor(fy));
    const float dy = fy - iy;
    std::uint8_t* row = &e.pixels[static_cast<std::size_t>(y + border) * e.width + border];
    for (int x = 0; x < sw; ++x) {
      const float fx = (x + 0.5f) / scale - 0.5f + x0;
      const int ix = static_cast<int>(std::floor(fx));
      const float dx = fx - ix;
      const float top = src(ix, iy) * (1 - dx) + src(ix + 1, iy) * dx;
      const float bottom = src(ix, iy + 1) * (1 - dx) + src(ix + 1, iy + 1) * dx;
      row[x] = static_cast<std::uint8_t>(std::lround(top * (1 - dy) + bottom * dy));
    }
  }
  return e;
}

// The grey pixels of a word's box (with kWordMargin rows above and below, inside the image),
// enlarged kWordScale times, on a white border. Small screen text reads better at the size of
// print: a monospaced 14 px dotted zero comes out "@" at screen size and "0" enlarged.
Enlarged enlarge(const std::vector<std::uint8_t>& grey, int W, int H, const Word& box) {
  return scale_up(grey, W, std::max(0, box.left), std::max(0, box.top - kWordMargin), std::min(W, box.right),
                  std::min(H, box.bottom + kWordMargin), kWordScale, kWordBorder);
}

// Text lines lower than this (a terminal's 6 x 13 bitmap font makes 10-11 px lines) are read with
// the whole image enlarged kSmallTextScale times: at screen size most of their lines and words come
// out doubtful, are read again and still miss (a real xterm listing: 0.59 of its words at screen
// size, 0.82 enlarged, in less time). Interface text (14 px and up) is read as it is. An image that
// would pass kMaxEnlargedPixels enlarged is read as it is too.
constexpr int kSmallLine = 12;
constexpr int kSmallTextScale = 2;
constexpr std::int64_t kMaxEnlargedPixels = std::int64_t(4) << 20;

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The boxes of the text lines the layout analysis finds, top to bottom.
std::vector<Box> layout_lines(tesseract::TessBaseAPI& api) {
  api.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
  std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
  std::vector<Box> lines;
  if (it) {
    do {
      Box b;
      if (it->BoundingBox(tesseract::RIL_TEXTLINE, &b.left, &b.top, &b.right, &b.bottom)) lines.push_back(b);
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  return lines;
}

// The median height of these lines in pixels; 0 when there are none.
int median_height(const std::vector<Box>& lines) {
  std::vector<int> heights;
  for (const Box& b : lines) heights.push_back(b.bottom - b.top);
  if (heights.empty()) return 0;
  std::nth_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2), heights.end());
  return heights[heights.size() / 2];
}

// What names a line's reading: the request and the grey pixels of its box.
std::string line_key(const std::string& request, const std::vector<std::uint8_t>& grey, int W, const Box& b) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (int y = b.top; y < b.bottom; ++y)
    for (int x = b.left; x < b.right; ++x) h = (h ^ grey[static_cast<std::size_t>(y) * W + x]) * 1099511628211ull;
  return request + "|" + std::to_string(b.right - b.left) + "x" + std::to_string(b.bottom - b.top) + "|" +
         std::to_string(h);
}

}  // namespace

TesseractEngine::TesseractEngine(std::string tessdata_dir)
    : tessdata_dir_(std::move(tessdata_dir)), kept_lines_(std::make_unique<KeptLines>()) {
  setMsgSeverity(L_SEVERITY_NONE);  // Leptonica would print its own decode errors to stderr
}

TesseractEngine::~TesseractEngine() = default;

void TesseractEngine::release() {
  loaded_.clear();
  kept_lines_->clear();
  // The word lists stay in a process-wide cache after their last user is gone.
  tesseract::TessBaseAPI::ClearPersistentCache();
}

TesseractEngine::Recogniser* TesseractEngine::recogniser(const std::string& langs, bool correction) {
  const std::string key = langs + (correction ? "|words" : "|letters");
  for (auto it = loaded_.begin(); it != loaded_.end(); ++it)
    if (it->first == key) {
      // Most recently used last: the first one is the one to let go.
      std::rotate(it, it + 1, loaded_.end());
      return loaded_.back().second.get();
    }
  auto r = std::make_unique<Recogniser>();
  if (!r->init(tessdata_dir_, langs, correction)) return nullptr;
  if (loaded_.size() >= kKeptRecognisers) loaded_.erase(loaded_.begin());
  loaded_.emplace_back(key, std::move(r));
  return loaded_.back().second.get();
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
// - page segmentation "single block" for both levels: every text line is read whole, across the
//   image. Sparse-text segmentation cut lines at wide gaps and read the pieces alone, and a piece
//   without its context reads badly: a monospaced log time "[09:00:10]" came out "[o9: 00: 1)".
//   Screens are columns, panels and toolbars, so a line is then split again where its words are far
//   apart (more than three line heights): a sidebar's name and the message beside it stay two
//   observations, as the sparse segmentation kept them;
// - every region is turned dark-on-white per tile before recognition (both levels), so no line is
//   read a second time inverted;
// - Latin and Cyrillic languages requested together: each script has a recogniser of its own, and
//   a line is read by one of them only, unless that reading is doubtful (kSettledLine). A page is
//   read first by the Latin one (code, terminals, addresses and interface text are Latin even on a
//   Cyrillic desktop); when most of its lines are doubtful it is read again whole by the other, which
//   then holds the page. Doubtful lines are read again by the other script's recogniser and the
//   better-scored reading stays (an English line reads as English, a Russian one as Russian). A
//   recogniser of both languages at once reads every line it is unsure of twice, whatever its script;
// - accurate: words read with less confidence than kDoubtfulWord are read again alone, enlarged to
//   the size of print, by the recogniser of their line's script, and the more confident reading
//   stays; the cost grows with the doubtful words, not the image;
// - fast: no word is read again;
// - with both scripts requested, words read in Cyrillic look-alikes of Latin letters are settled
//   by the text around them (settle_look_alikes), at both levels;
// - language correction on: the languages' word lists guide the line decoder; off: they are not
//   loaded, so the decoder reads characters alone.
app_lib::Result<std::vector<Observation>, std::string> TesseractEngine::recognize(const Image& image,
                                                                                  const RecognitionRequest& request) {
  std::vector<std::uint8_t> grey = to_grey(image);
  int width = image.width, height = image.height, scale = 1;  // the image as it is read
  const std::string langs = tesseract_languages(request.languages, [&](const std::string& name) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(tessdata_dir_) / (name + ".traineddata"), ec);
  });
  const bool accurate = request.level == RecognitionLevel::Accurate;
  const std::string latin_langs = latin_when_mixed_with_cyrillic(langs);
  const bool mixed = !latin_langs.empty();
  const std::string other_langs = mixed ? languages_other_than(langs, latin_langs) : "";

  // Whatever this image leaves in the recognisers is cleared when the answer is built.
  struct Cleared {
    std::vector<tesseract::TessBaseAPI*> apis;
    ~Cleared() {
      for (auto* a : apis) a->Clear();
    }
  } cleared;
  // A recogniser with this image set, loaded when first needed; null when its models cannot be loaded.
  struct Reader {
    std::string langs;
    tesseract::TessBaseAPI* api = nullptr;
    bool tried = false;
  };
  Reader first{mixed ? latin_langs : langs}, second{other_langs};  // Latin, other (when mixed)
  auto open = [&](Reader& r) -> tesseract::TessBaseAPI* {
    if (!r.tried) {
      r.tried = true;
      // At most two are kept: these two.
      if (Recogniser* rec = recogniser(r.langs, request.language_correction)) {
        r.api = &rec->api;
        cleared.apis.push_back(r.api);
        r.api->SetVariable("tessedit_do_invert", "0");
        r.api->SetImage(grey.data(), width, height, 1, width);
        r.api->SetSourceResolution(96 * scale);  // screen pixels; also stops the resolution guess
      }
    }
    return r.api;
  };
  // Small text is read enlarged (kSmallLine). The layout found here stays with the Latin
  // recogniser for its page read.
  std::vector<Box> lines;  // found here, in the pixels of the image as it is read
  if (std::int64_t(width) * height * kSmallTextScale * kSmallTextScale <= kMaxEnlargedPixels)
    if (tesseract::TessBaseAPI* api = open(first)) {
      lines = layout_lines(*api);
      const int line = median_height(lines);
      if (line > 0 && line < kSmallLine) {
        Enlarged e = scale_up(grey, width, 0, 0, width, height, kSmallTextScale, 0);
        grey = std::move(e.pixels);
        width = e.width;
        height = e.height;
        scale = kSmallTextScale;
        api->SetImage(grey.data(), width, height, 1, width);
        api->SetSourceResolution(96 * scale);
        // The lines as the page read will find them (it keeps this layout).
        lines = layout_lines(*api);
      }
    }
  // Lines whose pixels were read before take that reading and are painted white, so only the
  // new ones are read; an image of known lines alone is not read at all: a terminal redrawn, a
  // list re-sorted, a window revisited. (A real xterm listing whose lines were shuffled: 0.914 of
  // its words at a fifth of the cost, against 0.919 read whole; the reading of a line depends a
  // little on the lines around it.)
  std::vector<TextPiece> kept;  // their readings, in this image's pixels
  std::vector<std::string> kept_latin;
  std::vector<std::pair<Box, std::string>> fresh;  // the lines read now, and what names them
  bool known = false;                              // every line read before
  if (!lines.empty()) {
    const std::string asked = langs + (accurate ? "|accurate" : "|fast") +
                              (request.language_correction ? "|words|" : "|letters|") + std::to_string(scale);
    bool painted = false;
    for (Box b : lines) {
      b = {std::clamp(b.left, 0, width), std::clamp(b.top, 0, height), std::clamp(b.right, 0, width),
           std::clamp(b.bottom, 0, height)};
      if (b.right <= b.left || b.bottom <= b.top) continue;
      std::string key = line_key(asked, grey, width, b);
      std::optional<KeptLine> line = kept_lines_->find(key);
      if (!line) {
        fresh.emplace_back(b, std::move(key));
        continue;
      }
      for (std::size_t i = 0; i < line->pieces.size(); ++i) {
        kept.push_back(moved(std::move(line->pieces[i]), b.left, b.top));
        kept_latin.push_back(std::move(line->latin[i]));
      }
      for (int y = b.top; y < b.bottom; ++y)
        std::fill_n(grey.begin() + static_cast<std::ptrdiff_t>(y) * width + b.left, b.right - b.left, 255);
      painted = true;
    }
    known = painted && fresh.empty();
    if (painted && !known && first.api) {
      first.api->SetImage(grey.data(), width, height, 1, width);
      first.api->SetSourceResolution(96 * scale);
    }
  }
  auto read_page = [&](Reader& r) -> app_lib::Result<std::vector<TextPiece>, std::string> {
    tesseract::TessBaseAPI* api = open(r);
    if (!api) return app_lib::unexpected("cannot load the recognition languages " + r.langs + " from " + tessdata_dir_);
    api->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    if (api->Recognize(nullptr) != 0) return app_lib::unexpected(std::string("recognition failed"));
    return line_pieces(*api);
  };
  // A piece read again as one line, within its box, by another recogniser: its words, in the
  // piece's box.
  auto read_line = [&](Reader& r, const TextPiece& piece) -> std::optional<TextPiece> {
    tesseract::TessBaseAPI* api = open(r);
    if (!api) return std::nullopt;
    api->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    const int pad = 2;
    const int x0 = std::max(0, piece.left - pad), y0 = std::max(0, piece.top - pad);
    const int x1 = std::min(width, piece.right + pad), y1 = std::min(height, piece.bottom + pad);
    api->SetRectangle(x0, y0, x1 - x0, y1 - y0);
    if (api->Recognize(nullptr) != 0) return std::nullopt;
    TextPiece got{piece.left, piece.top, piece.right, piece.bottom, {}};
    for (TextPiece& p : line_pieces(*api))
      for (Word& w : p.words) got.words.push_back(std::move(w));
    if (got.words.empty()) return std::nullopt;
    return got;
  };

  std::vector<TextPiece> pieces;
  if (!known) {
    auto page = read_page(first);
    if (!page) return app_lib::unexpected(std::move(page.error()));
    pieces = std::move(*page);
  }
  bool latin_holds = true;  // the page as the Latin recogniser read it (or the only one)
  auto doubtful = [](const TextPiece& p) { return p.confidence() < kSettledLine; };
  if (mixed && !pieces.empty()) {
    const auto unsure = static_cast<std::size_t>(std::count_if(pieces.begin(), pieces.end(), doubtful));
    if (unsure * 2 > pieces.size()) {
      auto again = read_page(second);
      if (!again) return app_lib::unexpected(std::move(again.error()));
      pieces = std::move(*again);
      latin_holds = false;
    }
  }

  // Doubtful lines read by the other script's recogniser. The Latin reading stays when it scores
  // at least as well as the Cyrillic one judged by its least sure Cyrillic word (a Latin word
  // misread in Cyrillic on an otherwise well-read line is judged by itself, not by its neighbours).
  std::vector<std::string> latin_of(pieces.size());  // the Latin reading where the Cyrillic one stayed
  if (mixed)
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      TextPiece& piece = pieces[i];
      if (!doubtful(piece)) continue;
      std::optional<TextPiece> again = read_line(latin_holds ? second : first, piece);
      if (!again) continue;
      TextPiece& latin = latin_holds ? piece : *again;
      TextPiece& cyrillic = latin_holds ? *again : piece;
      if (latin.confidence() >= cyrillic.cyrillic_confidence()) {
        if (!latin_holds) piece = std::move(*again);
      } else {
        latin_of[i] = latin.text();
        if (latin_holds) piece = std::move(*again);
      }
    }
  // The recogniser of a piece's script.
  auto reader_of = [&](const TextPiece& p) -> Reader& { return mixed && p.cyrillic() ? second : first; };

  // Doubtful words read again alone, enlarged, by the recogniser of their line's script; the
  // reading with the higher confidence stays. The least sure go first, and at most
  // kMaxWordRereads: a page of small text would otherwise be read a second time word by word.
  // A page read enlarged has fewer of them read again: at six times their screen size the least
  // sure sixteen gain what thirty-two do (a real xterm listing: 0.918 of its words with sixteen,
  // 0.911 with thirty-two, 0.915 with none), and the rest cost an eighth of the frame.
  if (accurate) {
    std::vector<std::pair<TextPiece*, Word*>> unsure;
    for (TextPiece& piece : pieces)
      for (Word& w : piece.words)
        if (w.confidence < kDoubtfulWord) unsure.emplace_back(&piece, &w);
    const std::size_t n = std::min(unsure.size(), scale == 1 ? kMaxWordRereads : kMaxEnlargedWordRereads);
    std::partial_sort(unsure.begin(), unsure.begin() + static_cast<std::ptrdiff_t>(n), unsure.end(),
                      [](const auto& a, const auto& b) { return a.second->confidence < b.second->confidence; });
    unsure.resize(n);
    for (auto [piece, w] : unsure) {
      const Enlarged e = enlarge(grey, width, height, *w);
      if (e.pixels.empty()) continue;
      tesseract::TessBaseAPI* reader = open(reader_of(*piece));
      if (!reader) continue;
      reader->SetPageSegMode(tesseract::PSM_SINGLE_LINE);  // as a word, edges read as punctuation
      reader->SetImage(e.pixels.data(), e.width, e.height, 1, e.width);
      reader->SetSourceResolution(96 * scale * kWordScale);
      std::string text = line_text(reader->GetUTF8Text());
      const float confidence = static_cast<float>(reader->MeanTextConf());
      if (!text.empty() && text.find(' ') == std::string::npos && confidence > w->confidence) {
        w->text = std::move(text);
        w->confidence = confidence;
      }
    }
  }

  // What was read now is kept for the line it shares most rows with, relative to the line's box
  // (a line that read as nothing too); nothing when a piece shares rows with none of them (a later
  // image of the same lines would lose it).
  std::vector<KeptLine> now(fresh.size());
  bool placed = true;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::size_t best = fresh.size();
    int most = 0;
    for (std::size_t j = 0; j < fresh.size(); ++j) {
      const Box& b = fresh[j].first;
      const int shared = std::min(b.bottom, pieces[i].bottom) - std::max(b.top, pieces[i].top);
      if (shared > most) most = shared, best = j;
    }
    placed = best < fresh.size();
    if (!placed) break;
    const Box& b = fresh[best].first;
    now[best].pieces.push_back(moved(pieces[i], -b.left, -b.top));
    now[best].latin.push_back(latin_of[i]);
  }
  for (std::size_t j = 0; placed && j < fresh.size(); ++j)
    kept_lines_->keep(std::move(fresh[j].second), std::move(now[j]));
  for (std::size_t i = 0; i < kept.size(); ++i) {
    pieces.push_back(std::move(kept[i]));
    latin_of.push_back(std::move(kept_latin[i]));
  }

  std::vector<Observation> out;
  const double W = width, H = height;
  for (const TextPiece& piece : pieces) {
    Observation o;
    o.confidence = piece.confidence();
    o.x = piece.left / W;
    o.w = (piece.right - piece.left) / W;
    o.y = 1.0 - piece.bottom / H;
    o.h = (piece.bottom - piece.top) / H;
    out.push_back(std::move(o));
  }
  std::vector<LineReading> readings;
  readings.reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) readings.push_back({pieces[i].text(), std::move(latin_of[i])});
  if (mixed) settle_look_alikes(readings);
  for (std::size_t i = 0; i < out.size(); ++i)
    if (!readings[i].text.empty()) out[i].text = std::move(readings[i].text);
  return out;
}

}  // namespace ocrtool
