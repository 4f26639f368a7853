#include "app/assets.h"

#include <brotli/decode.h>

#include <cstdint>

#include "base/logging.h"
#include "base/text_util.h"

namespace app_lib::assets {

const AssetEntry* AssetTable::find(std::string_view path) const {
  if (d_->slot_count == 0) return nullptr;
  auto slot = path_hash(d_->hash_key, path) & (d_->slot_count - 1);
  int index = d_->slots[slot];
  if (index < 0) return nullptr;
  const AssetEntry& e = d_->entries[index];
  return e.path == path ? &e : nullptr;
}

std::optional<std::string> AssetTable::get(std::string_view path) const {
  const AssetEntry* e = find(path);
  if (!e) return std::nullopt;
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  const auto* next_in = reinterpret_cast<const uint8_t*>(e->compressed.data());
  std::size_t avail_in = e->compressed.size();
  uint8_t buf[4096];
  BrotliDecoderResult r;
  do {
    uint8_t* next_out = buf;
    std::size_t avail_out = sizeof buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::vector<std::pair<std::string_view, std::string_view>> AssetTable::list() const {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  out.reserve(d_->entry_count);
  for (std::size_t i = 0; i < d_->entry_count; ++i) out.emplace_back(d_->entries[i].path, d_->entries[i].compressed);
  return out;
}

std::vector<CspHash> AssetTable::page_hashes(std::string_view) const {
  std::vector<CspHash> out;
  for (std::size_t i = 0; i < d_->script_hash_count; ++i) out.push_back({"script", d_->script_hashes[i]});
  return out;
}

std::vector<std::string_view> AssetTable::inline_script_hashes() const {
  return {d_->inline_hashes, d_->inline_hashes + d_->inline_hash_count};
}

namespace {

std::string percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return text_util::utf8_lossy(out);
}

}  // namespace

Res<ServedAsset> resolve_request(const AssetTable& table, std::string_view request_path) {
  std::string_view p = request_path;
  if (p.ends_with('/')) p.remove_suffix(1);
  std::string path = percent_decode(p);
  if (path.empty())
    path = "index.html";
  else if (path.starts_with('/'))
    path.erase(0, 1);
  const std::string key = "/" + path;
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto bytes = table.get(candidate))
      return ServedAsset{candidate, std::move(*bytes), content_type_for(candidate, *bytes)};
  }
  log::error("app_lib::assets", "[assets] asset not found: {}", key);
  return unexpected(Error("asset not found: " + key));
}

std::string content_type_for(std::string_view path, std::string_view bytes) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kinds[] = {
      {"html", "text/html"},        {"htm", "text/html"},     {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},      {"png", "image/png"},
      {"mp3", "audio/mpeg"},        {"svg", "image/svg+xml"}, {"json", "application/json"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},   {"webp", "image/webp"},
      {"ico", "image/x-icon"},      {"woff2", "font/woff2"},  {"woff", "font/woff"},
      {"wav", "audio/wav"},         {"txt", "text/plain"},    {"onnx", "application/octet-stream"},
      {"wasm", "application/wasm"},
  };
  for (const auto& k : kinds)
    if (ext == k.ext) return std::string(k.type);
  if (bytes.starts_with("\x89PNG")) return "image/png";
  if (bytes.starts_with("ID3")) return "audio/mpeg";
  if (bytes.starts_with("<!doctype") || bytes.starts_with("<!DOCTYPE") || bytes.starts_with("<html"))
    return "text/html";
  return "application/octet-stream";
}

}  // namespace app_lib::assets
