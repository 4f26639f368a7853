#include "asset_pack.h"

#include <brotli/encode.h>
#include <openssl/sha.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/base64.h"

namespace fs = std::filesystem;

namespace embed_assets {
namespace {

const char* kPlaceholderPage = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>ORVO.AI</title>
<style>body{font:15px system-ui,sans-serif;margin:40px;color:#222;background:#fafafa}code{background:#eee;padding:2px 4px}</style>
</head><body><h1>ORVO.AI</h1>
<p>The pages of the user interface were not built into this program.</p>
<p>Build them with <code>npm run build</code> in <code>frontend/</code>, then rebuild the program.</p>
<p id="status"></p>
<script src="/placeholder.js"></script>
</body></html>
)";

const char* kPlaceholderScript = R"(const out = document.getElementById('status');
if (window.__ORVO__) {
  window.__ORVO__.invoke('get_status').then(
    (s) => { out.textContent = 'Capture ' + (s.running ? 'running' : 'stopped') + ', data in ' + s.data_dir; },
    (e) => { out.textContent = String(e); });
}
)";

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string compress(const std::string& plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, plain.size(), reinterpret_cast<const uint8_t*>(plain.data()),
                             &size, reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

std::string csp_hash(const std::string& plain) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), digest);
  return "'sha256-" + app_lib::base64_encode(std::string_view(reinterpret_cast<char*>(digest), sizeof digest)) + "'";
}

std::string literal(const std::string& bytes) {
  static const char* hex = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 4 + bytes.size() / 16 + 2);
  s += '"';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i && i % 64 == 0) s += "\"\n\"";
    auto b = static_cast<unsigned char>(bytes[i]);
    s += "\\x";
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  s += '"';
  return s;
}

// The contents of the page's inline <script> elements (those without a src attribute).
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = html.find("<script", pos)) != std::string::npos) {
    std::size_t open_end = html.find('>', pos);
    if (open_end == std::string::npos) break;
    std::string tag = html.substr(pos, open_end - pos);
    std::size_t close = html.find("</script>", open_end);
    if (close == std::string::npos) break;
    if (tag.find(" src=") == std::string::npos) out.push_back(html.substr(open_end + 1, close - open_end - 1));
    pos = close + 9;
  }
  return out;
}

// A key under which the paths fall into distinct slots.
bool find_key(const std::vector<File>& files, std::size_t slots, std::uint64_t& key) {
  std::vector<char> used(slots);
  for (std::uint64_t k = 1; k < 200'000; ++k) {
    std::fill(used.begin(), used.end(), 0);
    bool ok = true;
    for (const auto& f : files) {
      auto s = app_lib::assets::path_hash(k, f.path) & (slots - 1);
      if (used[s]) {
        ok = false;
        break;
      }
      used[s] = 1;
    }
    if (ok) {
      key = k;
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<File> collect(const fs::path& dist, bool& placeholder) {
  std::vector<File> files;
  placeholder = !fs::is_directory(dist);
  if (placeholder) {
    files.push_back({"/index.html", kPlaceholderPage});
    files.push_back({"/placeholder.js", kPlaceholderScript});
  } else {
    for (const auto& e : fs::recursive_directory_iterator(dist))
      if (e.is_regular_file())
        files.push_back({"/" + fs::relative(e.path(), dist).generic_string(), read_all(e.path())});
  }
  return files;
}

PackedTable pack(std::vector<File> files, bool placeholder) {
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
  if (files.size() > 20000) throw std::runtime_error("too many front-end files");
  PackedTable t;
  t.placeholder = placeholder;
  std::size_t slots = 8;
  while (slots < files.size() * files.size() / 2 || slots < files.size() * 2) slots *= 2;
  while (!find_key(files, slots, t.key)) slots *= 2;
  t.slots.assign(slots, -1);
  for (std::size_t i = 0; i < files.size(); ++i) {
    t.slots[app_lib::assets::path_hash(t.key, files[i].path) & (slots - 1)] = static_cast<std::int16_t>(i);
    t.paths.push_back(files[i].path);
    t.compressed.push_back(compress(files[i].plain));
    if (files[i].path.ends_with(".js")) t.script_hashes.push_back(csp_hash(files[i].plain));
    if (files[i].path.ends_with(".html"))
      for (const auto& script : inline_scripts(files[i].plain)) {
        std::string h = csp_hash(script);
        if (std::find(t.inline_hashes.begin(), t.inline_hashes.end(), h) == t.inline_hashes.end())
          t.inline_hashes.push_back(std::move(h));
      }
  }
  return t;
}

std::string write_source(const PackedTable& t, const std::string& origin) {
  std::ostringstream out;
  out << "// Generated by embed_assets from " << origin << ". Do not edit.\n#include \"app/asset_data.h\"\n\n"
      << "namespace app_lib::assets {\nnamespace {\nusing namespace std::string_view_literals;\n";
  for (std::size_t i = 0; i < t.paths.size(); ++i)
    out << "constexpr std::string_view kData" << i << " = " << literal(t.compressed[i]) << "sv;\n";
  out << "constexpr AssetEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < t.paths.size(); ++i) out << "    {" << literal(t.paths[i]) << "sv, kData" << i << "},\n";
  out << "};\nconstexpr std::int16_t kSlots[] = {";
  for (std::size_t s = 0; s < t.slots.size(); ++s) out << (s % 32 == 0 ? "\n    " : "") << t.slots[s] << ",";
  out << "\n};\nconstexpr std::string_view kScriptHashes[] = {\n";
  for (const auto& h : t.script_hashes) out << "    " << literal(h) << "sv,\n";
  if (t.script_hashes.empty()) out << "    \"\"sv,\n";
  out << "};\nconstexpr std::string_view kInlineHashes[] = {\n";
  for (const auto& h : t.inline_hashes) out << "    " << literal(h) << "sv,\n";
  if (t.inline_hashes.empty()) out << "    \"\"sv,\n";
  out << "};\nconstexpr AssetTableData kTable{kEntries, " << t.paths.size() << ", " << t.key << "ull, kSlots, "
      << t.slots.size() << ", kScriptHashes, " << t.script_hashes.size() << ", kInlineHashes, "
      << t.inline_hashes.size() << ", " << (t.placeholder ? "true" : "false") << "};\n}  // namespace\n\n"
      << "const AssetTableData& embedded_asset_data() { return kTable; }\n\n}  // namespace app_lib::assets\n";
  return out.str();
}

void view(const PackedTable& t, TableView& store) {
  store.entries.clear();
  store.hashes.clear();
  store.inline_hashes.clear();
  for (std::size_t i = 0; i < t.paths.size(); ++i) store.entries.push_back({t.paths[i], t.compressed[i]});
  for (const auto& h : t.script_hashes) store.hashes.push_back(h);
  for (const auto& h : t.inline_hashes) store.inline_hashes.push_back(h);
  store.data = {store.entries.data(),
                store.entries.size(),
                t.key,
                t.slots.data(),
                t.slots.size(),
                store.hashes.data(),
                store.hashes.size(),
                store.inline_hashes.data(),
                store.inline_hashes.size(),
                t.placeholder};
}

}  // namespace embed_assets
