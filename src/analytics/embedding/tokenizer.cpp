#include "analytics/embedding/tokenizer.h"

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/text_util.h"
#include "json/json.h"

namespace app_lib::analytics::phase1::embeddings {

namespace {

using json::Value;

// ---- the precompiled character map: a darts-clone double array over UTF-8 bytes whose leaves
// point into a block of NUL-terminated replacement texts ----

struct CharsMap {
  std::vector<uint32_t> units;
  std::string replacements;

  static uint32_t offset(uint32_t u) { return (u >> 10) << ((u & (1u << 9)) >> 6); }
  static uint32_t label(uint32_t u) { return u & ((1u << 31) | 0xFFu); }
  static bool has_leaf(uint32_t u) { return ((u >> 8) & 1u) == 1u; }
  static uint32_t value(uint32_t u) { return u & ((1u << 31) - 1); }

  // The value of the shortest key that is a prefix of `key`, as the reference reader takes the
  // first of all prefix matches.
  std::optional<uint32_t> shortest_prefix_value(std::string_view key) const {
    if (units.empty()) return std::nullopt;
    std::size_t pos = offset(units[0]);
    for (unsigned char c : key) {
      if (c == 0) break;
      pos ^= c;
      if (pos >= units.size()) return std::nullopt;
      const uint32_t u = units[pos];
      if (label(u) != c) return std::nullopt;
      pos ^= offset(u);
      if (has_leaf(u)) {
        if (pos >= units.size()) return std::nullopt;
        return value(units[pos]);
      }
    }
    return std::nullopt;
  }

  std::optional<std::string_view> transform(std::string_view chunk) const {
    auto v = shortest_prefix_value(chunk);
    if (!v || *v >= replacements.size()) return std::nullopt;
    std::string_view rest = std::string_view(replacements).substr(*v);
    return rest.substr(0, rest.find('\0'));
  }

  // Graphemes shorter than 6 bytes are looked up whole first, then character by character.
  std::string normalize(const icu::UnicodeString& u) const {
    std::string out;
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), err));
    if (U_FAILURE(err)) throw std::runtime_error("no grapheme iterator");
    it->setText(u);
    int32_t start = it->first();
    std::string grapheme, ch;
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
      grapheme.clear();
      u.tempSubStringBetween(start, end).toUTF8String(grapheme);
      if (grapheme.size() < 6) {
        if (auto n = transform(grapheme)) {
          out += *n;
          continue;
        }
      }
      for (std::size_t i = 0; i < grapheme.size();) {
        std::size_t len = std::max<std::size_t>(1, text_util::utf8_len(grapheme, i));
        std::string_view part(grapheme.data() + i, std::min(len, grapheme.size() - i));
        if (auto n = transform(part))
          out += *n;
        else
          out += part;
        i += part.size();
      }
    }
    return out;
  }
};

struct Replace {
  std::string literal;                         // when no pattern
  std::shared_ptr<icu::RegexPattern> pattern;  // compiled once; matchers per call
  std::string content;

  std::string apply(const std::string& s) const {
    if (!pattern) {
      if (literal.empty()) return s;
      std::string out;
      std::size_t from = 0;
      for (std::size_t at; (at = s.find(literal, from)) != std::string::npos; from = at + literal.size())
        out.append(s, from, at - from).append(content);
      return out.append(s, from);
    }
    UErrorCode err = U_ZERO_ERROR;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(u, err));
    if (U_FAILURE(err)) return s;
    // The replacement is literal text, as the reference treats it.
    icu::UnicodeString rep = icu::UnicodeString::fromUTF8(content);
    icu::UnicodeString out;
    int32_t last = 0;
    while (m->find()) {
      out.append(u, last, m->start(err) - last).append(rep);
      last = m->end(err);
    }
    out.append(u, last, u.length() - last);
    std::string r;
    return out.toUTF8String(r);
  }
};

using NormalizerStep = std::variant<CharsMap, Replace>;

enum class Prepend { always, first, never };

struct Metaspace {
  std::string replacement = "\xE2\x96\x81";  // U+2581
  Prepend prepend = Prepend::always;
  bool split = true;
};

// Splits at white space, which goes.
struct WhitespaceSplit {};

using PreTokenizerStep = std::variant<Metaspace, WhitespaceSplit>;

struct AddedToken {
  std::string content;
  int64_t id = 0;
  bool lstrip = false, rstrip = false, single_word = false;
};

struct TransparentHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

Error bad(std::string what) { return Error(fmt::format("tokenizer.json: {}", what)); }

std::string type_of(const Value& v) {
  const Value* t = v.find("type");
  return t && t->is_string() ? t->get_string() : std::string();
}

bool flag(const Value& v, std::string_view key, bool fallback) {
  const Value* f = v.find(key);
  return f && f->is_bool() ? f->get_bool() : fallback;
}

bool is_white(char32_t c) { return u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE); }

// The character ending just before byte `i` of valid UTF-8 text, and where it starts.
std::pair<char32_t, std::size_t> char_before(std::string_view s, std::size_t i) {
  std::size_t b = i - 1;
  while (b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
  std::u32string c = text_util::to_u32(s.substr(b, i - b));
  return {c.empty() ? U'\0' : c[0], b};
}
char32_t char_at(std::string_view s, std::size_t i) {
  std::size_t len = std::max<std::size_t>(1, text_util::utf8_len(s, i));
  std::u32string c = text_util::to_u32(s.substr(i, len));
  return c.empty() ? U'\0' : c[0];
}
bool is_word_char(char32_t c) { return c == U'_' || text_util::is_alnum_unicode(c); }

}  // namespace

struct Tokenizer::Impl {
  std::vector<NormalizerStep> normalizer;
  std::vector<PreTokenizerStep> pre_tokenizer;
  std::vector<int64_t> prefix_ids, suffix_ids;
  std::vector<AddedToken> added;

  std::vector<double> scores;
  std::vector<std::string> pieces;
  std::unordered_map<std::string, int64_t, TransparentHash, std::equal_to<>>
      piece_ids;                // a repeated piece: its last id
  std::vector<int32_t> sorted;  // ids by piece bytes, for prefix searches
  std::optional<int64_t> unk_id;
  double unk_score = 0.0;

  int64_t pad = 0;
  std::size_t max_length = kMaxSequenceTokens;

  std::string normalize(std::string_view text) const {
    std::string s(text);
    for (const auto& step : normalizer) {
      if (const auto* cm = std::get_if<CharsMap>(&step))
        s = cm->normalize(icu::UnicodeString::fromUTF8(s));
      else
        s = std::get<Replace>(step).apply(s);
    }
    return s;
  }

  // Pieces of one normalised stretch; `at_start` says whether it begins the original text.
  std::vector<std::string> pre_tokenize(std::string s, bool at_start) const {
    struct Piece {
      std::string text;
      bool first;  // begins the original text
    };
    std::vector<Piece> out{{std::move(s), at_start}};
    for (const auto& step : pre_tokenizer) {
      std::vector<Piece> next;
      if (std::holds_alternative<WhitespaceSplit>(step)) {
        for (auto& p : out) {
          std::size_t i = 0, begin = std::string::npos;
          bool first = p.first;
          while (i < p.text.size()) {
            const std::size_t len = std::max<std::size_t>(1, text_util::utf8_len(p.text, i));
            if (is_white(char_at(p.text, i))) {
              if (begin != std::string::npos) next.push_back({p.text.substr(begin, i - begin), first});
              begin = std::string::npos;
              first = false;
            } else if (begin == std::string::npos) {
              begin = i;
            }
            i += len;
          }
          if (begin != std::string::npos) next.push_back({p.text.substr(begin), first});
        }
        out = std::move(next);
        continue;
      }
      const Metaspace& m = std::get<Metaspace>(step);
      for (auto& p : out) {
        std::string r;
        for (char c : p.text) {
          if (c == ' ')
            r += m.replacement;
          else
            r += c;
        }
        const bool prepend = m.prepend == Prepend::always || (m.prepend == Prepend::first && p.first);
        if (prepend && !r.empty() && !r.starts_with(m.replacement)) r.insert(0, m.replacement);
        if (!m.split) {
          if (!r.empty()) next.push_back({std::move(r), p.first});
          continue;
        }
        // Each replacement character starts a new piece (merged with what follows it).
        std::size_t from = 0;
        bool first = p.first;
        for (std::size_t at = r.find(m.replacement, 1); at != std::string::npos; at = r.find(m.replacement, at + 1)) {
          if (at > from) next.push_back({r.substr(from, at - from), first});
          first = false;
          from = at;
        }
        if (from < r.size()) next.push_back({r.substr(from), first});
      }
      out = std::move(next);
    }
    std::vector<std::string> texts;
    texts.reserve(out.size());
    for (auto& p : out) texts.push_back(std::move(p.text));
    return texts;
  }

  // SentencePiece's Viterbi over piece scores; consecutive unknown characters become one unknown.
  void unigram(std::string_view s, std::vector<int64_t>& out) const {
    struct Node {
      double score = 0.0;
      std::optional<std::size_t> from;
      int64_t id = 0;
    };
    const std::size_t n = s.size();
    std::vector<Node> best(n + 1);
    for (std::size_t start = 0; start < n;) {
      const std::size_t mblen = std::max<std::size_t>(1, text_util::utf8_len(s, start));
      const double here = best[start].score;
      bool single = false;
      // Pieces that are prefixes of the rest, shortest first: the sorted range sharing the first
      // len bytes narrows one byte at a time.
      auto lo = sorted.begin(), hi = sorted.end();
      for (std::size_t len = 1; start + len <= n && lo != hi; ++len) {
        const unsigned char c = static_cast<unsigned char>(s[start + len - 1]);
        auto key = [&](int32_t id) {
          const std::string& p = pieces[static_cast<std::size_t>(id)];
          return p.size() >= len ? int(static_cast<unsigned char>(p[len - 1])) : -1;
        };
        lo = std::lower_bound(lo, hi, int(c), [&](int32_t id, int v) { return key(id) < v; });
        hi = std::upper_bound(lo, hi, int(c), [&](int v, int32_t id) { return v < key(id); });
        if (lo == hi || pieces[static_cast<std::size_t>(*lo)].size() != len) continue;
        const int64_t id = piece_ids.find(s.substr(start, len))->second;
        Node& target = best[start + len];
        const double cand = here + scores[static_cast<std::size_t>(id)];
        if (!target.from || cand > target.score) target = {cand, start, id};
        if (len == mblen) single = true;
      }
      if (!single) {
        Node& target = best[std::min(n, start + mblen)];
        const double cand = here + unk_score;
        if (!target.from || cand > target.score) target = {cand, start, unk_id.value_or(0)};
      }
      start += mblen;
    }
    std::vector<int64_t> ids;
    bool last_unknown = false;
    for (std::size_t end = n; end > 0;) {
      const Node& node = best[end];
      const std::size_t start = node.from.value_or(0);
      const bool unknown = unk_id && node.id == *unk_id;
      if (!(unknown && last_unknown)) ids.push_back(node.id);
      last_unknown = unknown;
      end = start;
    }
    out.insert(out.end(), ids.rbegin(), ids.rend());
  }

  void content_ids(std::string_view text, std::vector<int64_t>& out) const {
    // Special tokens are found in the raw text first, leftmost and longest.
    std::size_t from = 0;
    auto plain = [&](std::size_t a, std::size_t b) {
      if (b <= a) return;
      for (const auto& piece : pre_tokenize(normalize(text.substr(a, b - a)), a == 0)) unigram(piece, out);
    };
    for (std::size_t i = 0; i < text.size() && !added.empty();) {
      const AddedToken* hit = nullptr;
      for (const auto& t : added)
        if (!t.content.empty() && text.substr(i).starts_with(t.content) &&
            (!hit || t.content.size() > hit->content.size()))
          hit = &t;
      if (!hit) {
        i += std::max<std::size_t>(1, text_util::utf8_len(text, i));
        continue;
      }
      std::size_t start = i, stop = i + hit->content.size();
      if (hit->single_word) {
        const bool before_ok = start == 0 || !is_word_char(char_before(text, start).first);
        const bool after_ok = stop == text.size() || !is_word_char(char_at(text, stop));
        if (!before_ok || !after_ok) {
          i += std::max<std::size_t>(1, text_util::utf8_len(text, i));
          continue;
        }
      }
      if (hit->lstrip) {
        while (start > from) {
          auto [c, b] = char_before(text, start);
          if (!is_white(c)) break;
          start = b;
        }
      }
      if (hit->rstrip)
        while (stop < text.size() && is_white(char_at(text, stop)))
          stop += std::max<std::size_t>(1, text_util::utf8_len(text, stop));
      plain(from, start);
      out.push_back(hit->id);
      from = i = stop;
    }
    plain(from, text.size());
  }
};

namespace {

Res<void> read_normalizer(const Value& v, Tokenizer::Impl& impl) {
  if (v.is_null()) return {};
  const std::string kind = type_of(v);
  if (kind == "Sequence") {
    const Value* list = v.find("normalizers");
    if (!list || !list->is_array()) return unexpected(bad("normalizer Sequence without normalizers"));
    for (const auto& n : list->get_array())
      if (auto r = read_normalizer(n, impl); !r) return r;
    return {};
  }
  if (kind == "Precompiled") {
    const Value* b64 = v.find("precompiled_charsmap");
    CharsMap cm;
    if (b64 && b64->is_string() && !b64->get_string().empty()) {
      auto bytes = base64_decode(b64->get_string());
      if (!bytes) return unexpected(bad("precompiled_charsmap is not base64"));
      const auto& b = *bytes;
      if (b.size() < 4) return unexpected(bad("precompiled_charsmap is too short"));
      const uint32_t trie_bytes = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
      if (trie_bytes % 4 != 0 || trie_bytes > b.size() - 4) return unexpected(bad("precompiled_charsmap is truncated"));
      cm.units.resize(trie_bytes / 4);
      for (std::size_t i = 0; i < cm.units.size(); ++i) {
        const uint8_t* p = b.data() + 4 + 4 * i;
        cm.units[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
      }
      cm.replacements.assign(reinterpret_cast<const char*>(b.data()) + 4 + trie_bytes, b.size() - 4 - trie_bytes);
      if (!text_util::is_valid_utf8(cm.replacements))
        return unexpected(bad("precompiled_charsmap texts are not UTF-8"));
    }
    impl.normalizer.emplace_back(std::move(cm));
    return {};
  }
  if (kind == "Replace") {
    Replace r;
    const Value* pattern = v.find("pattern");
    const Value* content = v.find("content");
    if (!pattern || !content || !content->is_string()) return unexpected(bad("Replace needs pattern and content"));
    r.content = content->get_string();
    if (const Value* lit = pattern->find("String"); lit && lit->is_string()) {
      r.literal = lit->get_string();
    } else if (const Value* re = pattern->find("Regex"); re && re->is_string()) {
      UErrorCode err = U_ZERO_ERROR;
      UParseError pe;
      r.pattern.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(re->get_string()), pe, err));
      if (U_FAILURE(err)) return unexpected(bad(fmt::format("Replace pattern {} does not compile", re->get_string())));
    } else {
      return unexpected(bad("Replace pattern is neither String nor Regex"));
    }
    impl.normalizer.emplace_back(std::move(r));
    return {};
  }
  return unexpected(bad(fmt::format("unsupported normalizer {}", kind.empty() ? "without a type" : kind)));
}

Res<void> read_pre_tokenizer(const Value& v, Tokenizer::Impl& impl) {
  if (v.is_null()) return {};
  const std::string kind = type_of(v);
  if (kind == "Sequence") {
    const Value* list = v.find("pretokenizers");
    if (!list || !list->is_array()) return unexpected(bad("pre_tokenizer Sequence without pretokenizers"));
    for (const auto& p : list->get_array())
      if (auto r = read_pre_tokenizer(p, impl); !r) return r;
    return {};
  }
  if (kind == "Metaspace") {
    Metaspace m;
    if (const Value* r = v.find("replacement"); r && r->is_string()) m.replacement = r->get_string();
    if (m.replacement.empty() || text_util::utf8_len(m.replacement, 0) != m.replacement.size())
      return unexpected(bad("Metaspace replacement must be one character"));
    if (const Value* p = v.find("prepend_scheme"); p && p->is_string()) {
      const std::string& s = p->get_string();
      if (s == "always")
        m.prepend = Prepend::always;
      else if (s == "first")
        m.prepend = Prepend::first;
      else if (s == "never")
        m.prepend = Prepend::never;
      else
        return unexpected(bad(fmt::format("unknown Metaspace prepend_scheme {}", s)));
    } else {
      m.prepend = flag(v, "add_prefix_space", true) ? Prepend::always : Prepend::never;
    }
    m.split = flag(v, "split", true);
    impl.pre_tokenizer.emplace_back(std::move(m));
    return {};
  }
  if (kind == "WhitespaceSplit") {
    impl.pre_tokenizer.emplace_back(WhitespaceSplit{});
    return {};
  }
  return unexpected(bad(fmt::format("unsupported pre_tokenizer {}", kind.empty() ? "without a type" : kind)));
}

Res<int64_t> id_of(const Tokenizer::Impl& impl, std::string_view piece) {
  for (const auto& t : impl.added)
    if (t.content == piece) return t.id;
  auto it = impl.piece_ids.find(piece);
  if (it == impl.piece_ids.end()) return unexpected(bad(fmt::format("token {} is not in the vocabulary", piece)));
  return it->second;
}

Res<void> read_post_processor(const Value& v, Tokenizer::Impl& impl) {
  if (v.is_null()) return {};
  const std::string kind = type_of(v);
  if (kind == "TemplateProcessing") {
    const Value* single = v.find("single");
    const Value* specials = v.find("special_tokens");
    if (!single || !single->is_array()) return unexpected(bad("TemplateProcessing without single"));
    bool seen_sequence = false;
    for (const auto& piece : single->get_array()) {
      if (piece.find("Sequence")) {
        if (seen_sequence) return unexpected(bad("TemplateProcessing with two sequences"));
        seen_sequence = true;
        continue;
      }
      const Value* st = piece.find("SpecialToken");
      const Value* name = st ? st->find("id") : nullptr;
      if (!name || !name->is_string())
        return unexpected(bad("TemplateProcessing piece is neither Sequence nor SpecialToken"));
      std::vector<int64_t> ids;
      const Value* entry = specials ? specials->find(name->get_string()) : nullptr;
      if (const Value* list = entry ? entry->find("ids") : nullptr; list && list->is_array()) {
        for (const auto& id : list->get_array()) {
          auto i = id.as_i64();
          if (!i) return unexpected(bad("TemplateProcessing special token id is not an integer"));
          ids.push_back(*i);
        }
      } else {
        auto id = id_of(impl, name->get_string());
        if (!id) return unexpected(id.error());
        ids.push_back(*id);
      }
      auto& side = seen_sequence ? impl.suffix_ids : impl.prefix_ids;
      side.insert(side.end(), ids.begin(), ids.end());
    }
    if (!seen_sequence) return unexpected(bad("TemplateProcessing without the sequence"));
    return {};
  }
  if (kind == "RobertaProcessing") {
    auto pair_id = [&](std::string_view key) -> std::optional<int64_t> {
      const Value* p = v.find(key);
      if (!p || !p->is_array() || p->get_array().size() != 2) return std::nullopt;
      return p->get_array()[1].as_i64();
    };
    auto cls = pair_id("cls"), sep = pair_id("sep");
    if (!cls || !sep) return unexpected(bad("RobertaProcessing needs cls and sep"));
    impl.prefix_ids = {*cls};
    impl.suffix_ids = {*sep};
    return {};
  }
  return unexpected(bad(fmt::format("unsupported post_processor {}", kind.empty() ? "without a type" : kind)));
}

Res<void> read_model(const Value& v, Tokenizer::Impl& impl) {
  const std::string kind = type_of(v);
  if (kind != "Unigram")
    return unexpected(bad(fmt::format("unsupported model {}", kind.empty() ? "without a type" : kind)));
  if (flag(v, "byte_fallback", false)) return unexpected(bad("Unigram byte_fallback is not supported"));
  const Value* vocab = v.find("vocab");
  if (!vocab || !vocab->is_array() || vocab->get_array().empty()) return unexpected(bad("Unigram without vocab"));
  const auto& list = vocab->get_array();
  impl.scores.reserve(list.size());
  impl.piece_ids.reserve(list.size());
  double min_score = std::numeric_limits<double>::max();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Value& e = list[i];
    if (!e.is_array() || e.get_array().size() != 2 || !e.get_array()[0].is_string() || !e.get_array()[1].is_number())
      return unexpected(bad(fmt::format("vocab entry {} is not [piece, score]", i)));
    const std::string& piece = e.get_array()[0].get_string();
    const double score = *e.get_array()[1].as_f64();
    impl.scores.push_back(score);
    impl.pieces.push_back(piece);
    impl.piece_ids.insert_or_assign(piece, static_cast<int64_t>(i));
    min_score = std::min(min_score, score);
  }
  impl.unk_score = min_score - 10.0;
  impl.sorted.resize(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) impl.sorted[i] = static_cast<int32_t>(i);
  std::sort(impl.sorted.begin(), impl.sorted.end(), [&](int32_t a, int32_t b) {
    return impl.pieces[static_cast<std::size_t>(a)] < impl.pieces[static_cast<std::size_t>(b)];
  });
  if (const Value* unk = v.find("unk_id"); unk && !unk->is_null()) {
    auto id = unk->as_i64();
    if (!id || *id < 0 || static_cast<std::size_t>(*id) >= list.size())
      return unexpected(bad("unk_id outside the vocab"));
    impl.unk_id = *id;
  }
  return {};
}

// The padding token's text: a plain text or an object with "content".
std::optional<std::string> pad_token_in(std::string_view file_text) {
  auto v = json::parse_value(file_text);
  if (!v) return std::nullopt;
  const Value* pad = v->find("pad_token");
  if (!pad) return std::nullopt;
  if (pad->is_string()) return pad->get_string();
  if (const Value* c = pad->find("content"); c && c->is_string()) return c->get_string();
  return std::nullopt;
}

}  // namespace

namespace {

// Every part of tokenizer.json but the padding token.
Res<std::shared_ptr<Tokenizer::Impl>> read_tokenizer_json(std::string_view tokenizer_json, std::size_t max_length) {
  auto parsed = json::parse_value(tokenizer_json);
  if (!parsed) return unexpected(bad(parsed.error().text()));
  const Value& root = *parsed;
  if (!root.is_object()) return unexpected(bad("not an object"));
  auto impl = std::make_shared<Tokenizer::Impl>();
  impl->max_length = std::max<std::size_t>(max_length, 2);

  const Value* model = root.find("model");
  if (!model) return unexpected(bad("no model"));
  if (auto r = read_model(*model, *impl); !r) return unexpected(r.error());

  if (const Value* added = root.find("added_tokens"); added && added->is_array()) {
    for (const auto& t : added->get_array()) {
      const Value* content = t.find("content");
      const Value* id = t.find("id");
      if (!content || !content->is_string() || !id || !id->as_i64())
        return unexpected(bad("added token without content and id"));
      impl->added.push_back({content->get_string(), *id->as_i64(), flag(t, "lstrip", false), flag(t, "rstrip", false),
                             flag(t, "single_word", false)});
    }
  }
  if (const Value* n = root.find("normalizer"))
    if (auto r = read_normalizer(*n, *impl); !r) return unexpected(r.error());
  if (const Value* p = root.find("pre_tokenizer"))
    if (auto r = read_pre_tokenizer(*p, *impl); !r) return unexpected(r.error());
  if (const Value* p = root.find("post_processor"))
    if (auto r = read_post_processor(*p, *impl); !r) return unexpected(r.error());
  if (const Value* p = root.find("padding"); p && p->find("pad_token") && p->find("pad_token")->is_string()) {
    if (auto id = id_of(*impl, p->find("pad_token")->get_string())) impl->pad = *id;
  }
  if (impl->prefix_ids.size() + impl->suffix_ids.size() >= impl->max_length)
    return unexpected(bad("the template leaves no room for text"));
  return impl;
}

}  // namespace

Res<Tokenizer> Tokenizer::from_files(std::string_view tokenizer_json, std::string_view special_tokens_map,
                                     std::string_view tokenizer_config, std::size_t max_length) {
  auto impl = read_tokenizer_json(tokenizer_json, max_length);
  if (!impl) return unexpected(std::move(impl).error());
  std::optional<std::string> pad = pad_token_in(special_tokens_map);
  if (!pad) pad = pad_token_in(tokenizer_config);
  if (!pad) {
    auto root = json::parse_value(tokenizer_json);
    if (const Value* p = root->find("padding"); p && p->find("pad_token") && p->find("pad_token")->is_string())
      pad = p->find("pad_token")->get_string();
  }
  if (!pad) return unexpected(bad("no padding token in special_tokens_map.json or tokenizer_config.json"));
  auto pad_id = id_of(**impl, *pad);
  if (!pad_id) return unexpected(pad_id.error());
  (*impl)->pad = *pad_id;
  return Tokenizer(std::move(*impl));
}

Res<Tokenizer> Tokenizer::from_tokenizer_json(std::string_view tokenizer_json, std::size_t max_length) {
  auto impl = read_tokenizer_json(tokenizer_json, max_length);
  if (!impl) return unexpected(std::move(impl).error());
  return Tokenizer(std::move(*impl));
}

std::vector<int64_t> Tokenizer::piece_ids(std::string_view text) const {
  std::vector<int64_t> ids;
  impl_->content_ids(text_util::utf8_lossy(text), ids);
  return ids;
}

const std::vector<int64_t>& Tokenizer::prefix_ids() const { return impl_->prefix_ids; }
const std::vector<int64_t>& Tokenizer::suffix_ids() const { return impl_->suffix_ids; }

std::vector<int64_t> Tokenizer::encode(std::string_view text) const {
  const std::string valid = text_util::utf8_lossy(text);
  std::vector<int64_t> content;
  impl_->content_ids(valid, content);
  const std::size_t room = impl_->max_length - impl_->prefix_ids.size() - impl_->suffix_ids.size();
  if (content.size() > room) content.resize(room);
  std::vector<int64_t> ids;
  ids.reserve(impl_->prefix_ids.size() + content.size() + impl_->suffix_ids.size());
  ids.insert(ids.end(), impl_->prefix_ids.begin(), impl_->prefix_ids.end());
  ids.insert(ids.end(), content.begin(), content.end());
  ids.insert(ids.end(), impl_->suffix_ids.begin(), impl_->suffix_ids.end());
  return ids;
}

int64_t Tokenizer::pad_id() const { return impl_->pad; }

}  // namespace app_lib::analytics::phase1::embeddings
