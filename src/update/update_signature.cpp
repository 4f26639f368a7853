#include "update/update_signature.h"

#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "base/base64.h"

namespace app_lib::updater {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool ed25519_verify(const PublicKey& key, const std::uint8_t* sig, const std::uint8_t* msg, std::size_t len) {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

Result<PublicKey, std::string> parse_public_key(std::string_view text) {
  std::string decoded_file;
  if (!trim(text).starts_with(kUntrusted) && lines_of(trim(text)).size() == 1) {
    // Possibly the base64 of a whole key file.
    if (auto raw = base64_decode(trim(text)); raw && raw->size() > 42) {
      decoded_file.assign(raw->begin(), raw->end());
      if (decoded_file.starts_with(kUntrusted)) text = decoded_file;
    }
  }
  auto lines = lines_of(trim(text));
  std::string_view b64;
  if (lines.size() == 1)
    b64 = trim(lines[0]);
  else if (lines.size() == 2 && lines[0].starts_with(kUntrusted))
    b64 = trim(lines[1]);
  else
    return unexpected(std::string("public key: not a minisign key"));
  auto raw = base64_decode(b64);
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return unexpected(std::string("public key: not an Ed25519 minisign key"));
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

Result<void, std::string> verify_file(const PublicKey& key, std::string_view signature,
                                      const std::filesystem::path& file, std::uint64_t max_bytes) {
  std::string sig_text(trim(signature));
  if (!sig_text.starts_with(kUntrusted)) {
    auto decoded = base64_decode(sig_text);
    if (!decoded) return unexpected(std::string("signature: neither a signature file nor its base64"));
    sig_text.assign(decoded->begin(), decoded->end());
  }
  auto lines = lines_of(trim(sig_text));
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return unexpected(std::string("signature: malformed signature file"));
  auto sig = base64_decode(trim(lines[1]));
  if (!sig || sig->size() != 74) return unexpected(std::string("signature: malformed signature line"));
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return unexpected(std::string("signature: unsupported algorithm"));
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return unexpected(std::string("signature: made with another key"));
  auto global = base64_decode(trim(lines[3]));
  if (!global || global->size() != 64) return unexpected(std::string("signature: malformed trusted signature"));

  std::ifstream in(file, std::ios::binary);
  if (!in) return unexpected("cannot open " + file.string());
  Bytes message;
  if (prehashed) {
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> md(EVP_MD_CTX_new());
    if (!md || EVP_DigestInit_ex(md.get(), EVP_blake2b512(), nullptr) != 1)
      return unexpected(std::string("BLAKE2b-512 is not available"));
    std::vector<char> buf(1 << 16);
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      if (in.gcount() > 0) EVP_DigestUpdate(md.get(), buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return unexpected("cannot read " + file.string());
    message.resize(64);
    unsigned int len = 0;
    EVP_DigestFinal_ex(md.get(), message.data(), &len);
    message.resize(len);
  } else {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (ec) return unexpected("cannot read " + file.string() + ": " + ec.message());
    if (size > max_bytes) return unexpected(std::string("signature: file too large for a legacy signature"));
    message.resize(size);
    in.read(reinterpret_cast<char*>(message.data()), static_cast<std::streamsize>(size));
    if (static_cast<std::uint64_t>(in.gcount()) != size) return unexpected("cannot read " + file.string());
  }
  if (!ed25519_verify(key, sig->data() + 10, message.data(), message.size()))
    return unexpected(std::string("signature: does not verify"));

  std::string_view trusted = lines[2].substr(kTrusted.size());
  Bytes signed_comment(sig->begin() + 10, sig->end());
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (!ed25519_verify(key, global->data(), signed_comment.data(), signed_comment.size()))
    return unexpected(std::string("signature: trusted comment does not verify"));
  return {};
}

}  // namespace app_lib::updater
