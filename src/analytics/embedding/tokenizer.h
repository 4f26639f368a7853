#pragma once
// Our reader of a sentence-embedding model's tokenizer.json: the Unigram model with its added
// special tokens, the normaliser (a precompiled SentencePiece character map, replacements), the
// Metaspace and WhitespaceSplit pre-tokenisers (alone or in a Sequence), the "<s> … </s>" or
// "[CLS] … [SEP]" template, truncation and the padding token. Any other component kind is refused
// by name when the file is read.
//
//   auto tok = Tokenizer::from_files(tokenizer_json, special_tokens_map, tokenizer_config);
//   std::vector<int64_t> ids = tok->encode("passage: Inbox [Mail]");   // <s> … </s>, at most 512
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace app_lib::analytics::phase1::embeddings {

// The longest sequence the model takes, special tokens included.
inline constexpr std::size_t kMaxSequenceTokens = 512;

class Tokenizer {
 public:
  // Reads the three files' text. Errors name the member or component kind that does not read.
  static Res<Tokenizer> from_files(std::string_view tokenizer_json, std::string_view special_tokens_map,
                                   std::string_view tokenizer_config, std::size_t max_length = kMaxSequenceTokens);

  // tokenizer.json alone, for a model fed word by word (the entity recogniser): no padding token
  // needed (the file's own, else id 0).
  static Res<Tokenizer> from_tokenizer_json(std::string_view tokenizer_json,
                                            std::size_t max_length = kMaxSequenceTokens);

  // Ids of one text without the template's tokens and without truncation.
  std::vector<std::int64_t> piece_ids(std::string_view text) const;
  // The template's tokens before and after the content.
  const std::vector<std::int64_t>& prefix_ids() const;
  const std::vector<std::int64_t>& suffix_ids() const;

  // Ids of one text with the template's special tokens, the content cut so that the whole
  // sequence has at most max_length ids. Invalid UTF-8 is read with U+FFFD in its place.
  std::vector<std::int64_t> encode(std::string_view text) const;

  std::int64_t pad_id() const;

  struct Impl;

 private:
  explicit Tokenizer(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace app_lib::analytics::phase1::embeddings
