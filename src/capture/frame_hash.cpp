#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "capture/frame_hash.h"

namespace app_lib::hash {
namespace {

constexpr double kPi = 3.14159265358979323846;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= kPi;
  return std::sin(x) / x;
}

double lanczos3(double x) { return std::fabs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; }

// Weights of one output sample: the first source index and one weight per tap (summing to 1).
struct Taps {
  size_t first = 0;
  std::vector<float> w;
};

std::vector<Taps> make_taps(uint32_t src, uint32_t dst) {
  std::vector<Taps> out(dst);
  double ratio = double(src) / dst;
  double scale = std::max(ratio, 1.0);  // widen the kernel when shrinking
  double support = 3.0 * scale;
  for (uint32_t i = 0; i < dst; ++i) {
    double centre = (i + 0.5) * ratio;
    int64_t lo = std::max<int64_t>(0, int64_t(std::floor(centre - support)));
    int64_t hi = std::min<int64_t>(src, int64_t(std::ceil(centre + support)));
    std::vector<double> w;
    double sum = 0;
    for (int64_t j = lo; j < hi; ++j) {
      double v = lanczos3((j + 0.5 - centre) / scale);
      w.push_back(v);
      sum += v;
    }
    out[i].first = size_t(lo);
    for (double v : w) out[i].w.push_back(float(sum != 0 ? v / sum : 0));
  }
  return out;
}

uint8_t clamp8(float v) { return uint8_t(std::clamp(std::lround(v), 0l, 255l)); }

// Row y of the frame's pixels, in whichever form it holds them.
const uint8_t* row_of(const screenshot::Frame& f, uint32_t y) {
  return f.raw ? f.raw->data.get() + size_t(y) * f.raw->stride : f.rgba.data() + size_t(y) * f.width * 4;
}


// Averages k x k blocks (RGB; the last partial blocks are left out). A large screen is first
// brought to about eight times the thumbnail this way: the Lanczos kernel at that scale is smooth
// enough that the box changes nothing the hash can see, and it saves most of the work.
screenshot::Frame box_reduce(const screenshot::Frame& f, uint32_t k) {
  const int r_at = f.raw ? 2 : 0, b_at = f.raw ? 0 : 2;  // a raw frame is B G R x
  const uint32_t w = f.width / k, h = f.height / k;
  screenshot::Frame out{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 255)};
  std::vector<uint32_t> sums(size_t(w) * 3);
  const uint32_t area = k * k;
  for (uint32_t oy = 0; oy < h; ++oy) {
    std::fill(sums.begin(), sums.end(), 0);
    for (uint32_t dy = 0; dy < k; ++dy) {
      const uint8_t* row = row_of(f, oy * k + dy);
      for (uint32_t ox = 0; ox < w; ++ox) {
        uint32_t r = 0, g = 0, b = 0;
        const uint8_t* p = row + size_t(ox) * k * 4;
        for (uint32_t dx = 0; dx < k; ++dx, p += 4) {
          r += p[r_at];
          g += p[1];
          b += p[b_at];
        }
        sums[ox * 3] += r;
        sums[ox * 3 + 1] += g;
        sums[ox * 3 + 2] += b;
      }
    }
    uint8_t* dst = &out.rgba[size_t(oy) * w * 4];
    for (uint32_t ox = 0; ox < w; ++ox)
      for (int c = 0; c < 3; ++c) dst[ox * 4 + c] = uint8_t((sums[ox * 3 + c] + area / 2) / area);
  }
  return out;
}

uint64_t dhash_direct(const screenshot::Frame& f);

}  // namespace

uint64_t dhash(const screenshot::Frame& f) {
  if (f.width == 0 || f.height == 0) return 0;
  const uint32_t k = std::min({f.width / 72, f.height / 64, 8u});
  if (k >= 2) return dhash_direct(box_reduce(f, k));
  // A small raw frame: its RGBA copy.
  if (f.raw) return dhash_direct(box_reduce(f, 1));
  return dhash_direct(f);
}

namespace {

uint64_t dhash_direct(const screenshot::Frame& f) {
  constexpr uint32_t W = 9, H = 8;
  // Vertical pass first: each of the 8 output rows is a weighted sum of whole source rows,
  // which walks memory in order.
  auto vt = make_taps(f.height, H);
  const size_t row_len = size_t(f.width) * 4;
  std::vector<float> rows(H * row_len, 0.0f);
  for (uint32_t r = 0; r < H; ++r) {
    float* acc = &rows[r * row_len];
    for (size_t k = 0; k < vt[r].w.size(); ++k) {
      const float wt = vt[r].w[k];
      const uint8_t* src = f.rgba.data() + (vt[r].first + k) * row_len;
      for (size_t i = 0; i < row_len; ++i) acc[i] += wt * src[i];
    }
    for (size_t i = 0; i < row_len; ++i) acc[i] = float(clamp8(acc[i]));
  }
  auto ht = make_taps(f.width, W);
  uint32_t luma[H][W];
  for (uint32_t r = 0; r < H; ++r)
    for (uint32_t c = 0; c < W; ++c) {
      float ch[3] = {0, 0, 0};
      for (size_t k = 0; k < ht[c].w.size(); ++k) {
        const float* px = &rows[r * row_len + (ht[c].first + k) * 4];
        for (int j = 0; j < 3; ++j) ch[j] += ht[c].w[k] * px[j];
      }
      uint32_t R = clamp8(ch[0]), G = clamp8(ch[1]), B = clamp8(ch[2]);
      luma[r][c] = (2126 * R + 7152 * G + 722 * B) / 10000;
    }
  uint64_t h = 0;
  for (uint32_t r = 0; r < H; ++r)
    for (uint32_t c = 0; c < 8; ++c)
      if (luma[r][c] > luma[r][c + 1]) h |= uint64_t(1) << (8 * r + c);
  return h;
}

}  // namespace

namespace {

// The hashes run over each pixel's colour as 0x00RRGGBB, whichever form the frame holds: a raw
// frame and its RGBA copy hash alike (alpha, or the unused byte, is left out).
template <bool kRaw>
uint64_t colour_pair(uint64_t two) {
  if constexpr (kRaw) return two & 0x00ffffff00ffffffull;
  return (two >> 16 & 0x000000ff000000ffull) | (two & 0x0000ff000000ff00ull) | (two & 0x000000ff000000ffull) << 16;
}

template <bool kRaw>
void hash_rows(const screenshot::Frame& f, TileSignature& sig) {
  // Each pixel row's run through a tile column is hashed once; the run's hash goes to its strip
  // and into its tile's hash, so the frame is read once, in order.
  const uint64_t prime = 0x100000001b3ull;
  for (uint32_t y = 0; y < f.height; ++y) {
    uint64_t* row_tiles = &sig.tiles[size_t(y / kTileSize) * sig.cols];
    const uint8_t* px = row_of(f, y);
    for (uint32_t c = 0; c < sig.cols; ++c) {
      const uint32_t x0 = c * kTileSize, n = std::min(kTileSize, f.width - x0);
      const uint8_t* p = px + size_t(x0) * 4;
      uint32_t first32;
      std::memcpy(&first32, p, 4);
      // Two pixels a step, in two chains: a quarter of the multiplications in a row that one
      // pixel a step would chain (this runs over every pixel of every tick).
      const uint64_t first2 = colour_pair<kRaw>(uint64_t(first32) | uint64_t(first32) << 32);
      const uint64_t first = first2 & 0xffffffffull;
      uint64_t ha = 0xcbf29ce484222325ull, hb = 0x84222325cbf29ce4ull, differs = 0;
      uint32_t i = 0;
      for (; i + 4 <= n; i += 4, p += 16) {
        uint64_t a, b;
        std::memcpy(&a, p, 8);
        std::memcpy(&b, p + 8, 8);
        a = colour_pair<kRaw>(a);
        b = colour_pair<kRaw>(b);
        differs |= (a ^ first2) | (b ^ first2);
        ha = (ha ^ a) * prime;
        hb = (hb ^ b) * prime;
      }
      for (; i < n; ++i, p += 4) {
        uint32_t v32;
        std::memcpy(&v32, p, 4);
        const uint64_t v = colour_pair<kRaw>(v32);
        differs |= v ^ first;
        ha = (ha ^ v) * prime;
      }
      uint64_t h = (ha ^ (hb >> 29 | hb << 35)) * prime;
      // The low bit says whether the run holds anything but one colour: only those say where
      // content went.
      h = (h & ~uint64_t(1)) | uint64_t(differs != 0);
      sig.strips[size_t(c) * f.height + y] = h;
      row_tiles[c] = (row_tiles[c] ^ h) * prime;
    }
  }
}

}  // namespace

TileSignature tile_signature(const screenshot::Frame& f) {
  TileSignature sig;
  tile_signature(f, sig);
  return sig;
}

void tile_signature(const screenshot::Frame& f, TileSignature& sig) {
  sig.width = f.width;
  sig.height = f.height;
  sig.cols = sig.rows = 0;
  if (f.width == 0 || f.height == 0 || (!f.raw && f.rgba.size() < size_t(f.width) * f.height * 4)) {
    sig.tiles.clear();
    sig.strips.clear();
    return;
  }
  sig.cols = (f.width + kTileSize - 1) / kTileSize;
  sig.rows = (f.height + kTileSize - 1) / kTileSize;
  sig.tiles.assign(size_t(sig.cols) * sig.rows, 0xcbf29ce484222325ull);
  sig.strips.resize(size_t(sig.cols) * f.height);  // every one is written below: no need to clear
  if (f.raw)
    hash_rows<true>(f, sig);
  else
    hash_rows<false>(f, sig);
}

namespace {

// Groups changed tiles (1 in `state`) that touch, corners included; a group that fits in 2 x 2
// tiles is a small spot and does not count.
TileChange group_changes(std::vector<uint8_t> state, uint32_t cols, uint32_t rows) {
  TileChange out;
  out.row_changed.assign(rows, false);
  std::vector<size_t> stack, group;
  for (size_t start = 0; start < state.size(); ++start) {
    if (state[start] != 1) continue;
    group.clear();
    stack.assign(1, start);
    state[start] = 2;
    uint32_t c0 = cols, c1 = 0, r0 = rows, r1 = 0;
    while (!stack.empty()) {
      const size_t i = stack.back();
      stack.pop_back();
      group.push_back(i);
      const uint32_t r = uint32_t(i / cols), c = uint32_t(i % cols);
      c0 = std::min(c0, c), c1 = std::max(c1, c), r0 = std::min(r0, r), r1 = std::max(r1, r);
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) {
          const int64_t nr = int64_t(r) + dr, nc = int64_t(c) + dc;
          if (nr < 0 || nc < 0 || nr >= rows || nc >= cols) continue;
          const size_t j = size_t(nr) * cols + size_t(nc);
          if (state[j] == 1) {
            state[j] = 2;
            stack.push_back(j);
          }
        }
    }
    if (c1 - c0 < 2 && r1 - r0 < 2) continue;  // a small spot
    out.changed_tiles += group.size();
    for (uint32_t r = r0; r <= r1; ++r) out.row_changed[r] = true;
  }
  return out;
}

bool same_shape(const TileSignature& a, const TileSignature& b) {
  return a.width == b.width && a.height == b.height && a.tiles.size() == b.tiles.size() &&
         a.strips.size() == b.strips.size();
}

bool informative(uint64_t strip) { return strip & 1; }

}  // namespace

bool same_tiles(const TileSignature& a, const TileSignature& b) { return same_shape(a, b) && a.tiles == b.tiles; }

TileChange compare_tiles(const TileSignature& a, const TileSignature& b) {
  if (!same_shape(a, b)) {
    TileChange out;
    out.resized = true;
    out.row_changed.assign(b.rows, true);
    return out;
  }
  std::vector<uint8_t> state(b.tiles.size(), 0);
  for (size_t i = 0; i < b.tiles.size(); ++i) state[i] = a.tiles[i] != b.tiles[i];
  return group_changes(std::move(state), b.cols, b.rows);
}

std::optional<Scroll> find_scroll(const TileSignature& a, const TileSignature& b) {
  if (!same_shape(a, b) || b.height < 2 * kTileSize || b.cols == 0) return std::nullopt;
  const int32_t H = int32_t(b.height);
  // A row seen more often than this in one column (a rule, a repeated line) says little.
  constexpr size_t kMaxRepeats = 4;
  // Votes per offset: every informative run of the new frame found in the same column of the
  // old frame, that many rows further down (or up).
  std::vector<uint32_t> votes(size_t(2 * H), 0);
  std::vector<std::pair<uint64_t, int32_t>> old_rows;
  size_t runs = 0;  // informative runs of the new frame
  for (uint32_t c = 0; c < b.cols; ++c) {
    old_rows.clear();
    for (int32_t y = 0; y < H; ++y)
      if (informative(a.strip(c, uint32_t(y)))) old_rows.emplace_back(a.strip(c, uint32_t(y)), y);
    if (old_rows.empty()) continue;
    std::sort(old_rows.begin(), old_rows.end());
    for (int32_t y = 0; y < H; ++y) {
      const uint64_t h = b.strip(c, uint32_t(y));
      if (!informative(h)) continue;
      ++runs;
      auto lo = std::lower_bound(old_rows.begin(), old_rows.end(), std::pair{h, std::numeric_limits<int32_t>::min()});
      auto hi = lo;
      while (hi != old_rows.end() && hi->first == h) ++hi;
      if (hi - lo > std::ptrdiff_t(kMaxRepeats)) continue;
      for (auto it = lo; it != hi; ++it) ++votes[size_t(it->second - y + H)];
    }
  }
  int32_t best = 0;
  for (int32_t d = -H + 1; d < H; ++d)
    if (d != 0 && votes[size_t(d + H)] > (best ? votes[size_t(best + H)] : 0)) best = d;
  // Too little moved to call it a scroll: a line of text is some ten runs in each of its columns,
  // and what moved must be a good part of what the frame shows (runs of unrelated frames meet
  // by chance at some offset too).
  constexpr uint32_t kMinVotes = 24;
  if (best == 0 || votes[size_t(best + H)] < kMinVotes || size_t(votes[size_t(best + H)]) * 4 < runs)
    return std::nullopt;

  // The view: the tile columns where more runs moved by `best` than stayed, and the rows of the
  // new frame whose runs there came from `best` rows away, widened by the rows that came in.
  uint32_t col0 = b.cols, col1 = 0;
  int32_t top = H, bottom = -1;
  for (uint32_t c = 0; c < b.cols; ++c) {
    uint32_t moved = 0, stayed = 0;
    int32_t first = H, last = -1;
    for (int32_t y = 0; y < H; ++y) {
      const uint64_t h = b.strip(c, uint32_t(y));
      if (!informative(h)) continue;
      if (a.strip(c, uint32_t(y)) == h) ++stayed;
      const int32_t src = y + best;
      if (src >= 0 && src < H && a.strip(c, uint32_t(src)) == h) {
        ++moved;
        first = std::min(first, y);
        last = std::max(last, y);
      }
    }
    if (moved == 0 || moved <= stayed) continue;
    col0 = std::min(col0, c);
    col1 = std::max(col1, c + 1);
    top = std::min(top, first);
    bottom = std::max(bottom, last + 1);
  }
  if (col0 >= col1 || top >= bottom) return std::nullopt;
  if (best > 0)
    bottom = std::min(H, bottom + best);
  else
    top = std::max(0, top + best);
  // Beside the view, columns that now show nothing of what they showed may have lost it to the
  // scroll: the tail of a line longer than the ones left, gone with it. Where every run there is
  // where the scroll puts it, up to the last column that showed something, they belong to the
  // view, and the record of that line is dropped with it instead of being read again.
  auto consistent = [&](uint32_t c, bool& inked) {
    inked = false;
    for (int32_t y = top; y < bottom; ++y) {
      inked |= informative(a.strip(c, uint32_t(y)));
      const int32_t src = y + best;
      if (src >= top && src < bottom && a.strip(c, uint32_t(src)) != b.strip(c, uint32_t(y))) return false;
    }
    return true;
  };
  bool inked = false;
  for (uint32_t c = col1; c < b.cols && consistent(c, inked); ++c)
    if (inked) col1 = c + 1;
  for (uint32_t c = col0; c-- > 0 && consistent(c, inked);)
    if (inked) col0 = c;
  return Scroll{best, col0, col1, top, bottom};
}

namespace {

// Where row y of tile column c stood before the scroll; -1 for a row that came into the view.
int32_t source_row(uint32_t c, int32_t y, const Scroll* s) {
  if (!s || c < s->col0 || c >= s->col1 || y < s->top || y >= s->bottom) return y;
  const int32_t src = y + s->dy;
  return src < s->top || src >= s->bottom ? -1 : src;
}

}  // namespace

TileChange compare_scrolled(const TileSignature& a, const TileSignature& b, const Scroll& s) {
  if (!same_shape(a, b)) return compare_tiles(a, b);
  std::vector<uint8_t> state(b.tiles.size(), 0);
  const int32_t H = int32_t(b.height);
  for (uint32_t c = 0; c < b.cols; ++c)
    for (int32_t y = 0; y < H; ++y) {
      const int32_t src = source_row(c, y, &s);
      if (src < 0 || a.strip(c, uint32_t(src)) != b.strip(c, uint32_t(y)))
        state[size_t(uint32_t(y) / kTileSize) * b.cols + c] = 1;
    }
  return group_changes(std::move(state), b.cols, b.rows);
}

bool ChangedRows::any(int32_t y0, int32_t y1, uint32_t c0, uint32_t c1) const {
  y0 = std::max(y0, top);
  y1 = std::min(y1, bottom);
  c1 = std::min(c1, cols);
  for (int32_t y = y0; y < y1; ++y)
    for (uint32_t c = c0; c < c1; ++c)
      if (bits[size_t(y - top) * cols + c]) return true;
  return false;
}

ChangedRows changed_rows(const TileSignature& a, const TileSignature& b, int32_t top, int32_t bottom,
                         const std::optional<Scroll>& scroll) {
  ChangedRows out;
  out.top = std::max(0, top);
  out.bottom = std::max(out.top, std::min(bottom, int32_t(b.height)));
  out.cols = b.cols;
  out.bits.assign(size_t(out.bottom - out.top) * out.cols, true);
  if (!same_shape(a, b)) return out;  // everything changed
  const Scroll* s = scroll ? &*scroll : nullptr;
  for (int32_t y = out.top; y < out.bottom; ++y)
    for (uint32_t c = 0; c < b.cols; ++c) {
      const int32_t src = source_row(c, y, s);
      out.bits[size_t(y - out.top) * out.cols + c] = src < 0 || a.strip(c, uint32_t(src)) != b.strip(c, uint32_t(y));
    }
  return out;
}

}  // namespace app_lib::hash
