#pragma once
// Release archives for updater tests: a gzip'd tar built in memory and a minisign signer over a
// fresh Ed25519 key.
#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/base64.h"

namespace test_support {

struct TarEntry {
  enum Kind { File, Dir, Symlink, Hardlink };
  std::string path;
  std::string content;  // regular files
  unsigned mode = 0644;
  Kind kind = File;
  std::string link;  // Symlink / Hardlink target

  static TarEntry file(std::string path, std::string content, unsigned mode = 0644) {
    return {std::move(path), std::move(content), mode, File, {}};
  }
  static TarEntry dir(std::string path) { return {std::move(path), {}, 0755, Dir, {}}; }
  static TarEntry symlink(std::string path, std::string target) { return {std::move(path), {}, 0777, Symlink, std::move(target)}; }
  static TarEntry hardlink(std::string path, std::string target) { return {std::move(path), {}, 0644, Hardlink, std::move(target)}; }
};

inline std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* user, const void* buf, size_t len) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buf), len);
        return static_cast<la_ssize_t>(len);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.path.c_str());
    archive_entry_set_perm(en, e.mode);
    switch (e.kind) {
      case TarEntry::File:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_size(en, static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::Dir:
        archive_entry_set_filetype(en, AE_IFDIR);
        break;
      case TarEntry::Symlink:
        archive_entry_set_filetype(en, AE_IFLNK);
        archive_entry_set_symlink(en, e.link.c_str());
        break;
      case TarEntry::Hardlink:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_hardlink(en, e.link.c_str());
        break;
    }
    archive_write_header(a, en);
    if (e.kind == TarEntry::File && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

class MinisignSigner {
 public:
  MinisignSigner() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* k = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &k) != 1) throw std::runtime_error("keygen");
    EVP_PKEY_CTX_free(ctx);
    key_.reset(k);
    for (std::size_t i = 0; i < id_.size(); ++i) id_[i] = static_cast<std::uint8_t>(0x40 + i);
  }

  // The key file in base64, as the built-in configuration holds it.
  std::string public_key() const {
    std::array<std::uint8_t, 32> raw{};
    size_t len = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &len);
    std::string bin = "Ed";
    bin.append(reinterpret_cast<const char*>(id_.data()), id_.size());
    bin.append(reinterpret_cast<const char*>(raw.data()), raw.size());
    std::string file = "untrusted comment: minisign public key\n" + app_lib::base64_encode(bin) + "\n";
    return app_lib::base64_encode(file);
  }

  // The signature file of `data` in base64, as a manifest carries it.
  std::string sign(const std::string& data, bool prehashed = true, std::string trusted = "timestamp:1\tfile:app.tar.gz") const {
    std::string message = data;
    if (prehashed) {
      std::array<unsigned char, 64> h{};
      unsigned int n = 0;
      EVP_Digest(data.data(), data.size(), h.data(), &n, EVP_blake2b512(), nullptr);
      message.assign(reinterpret_cast<const char*>(h.data()), n);
    }
    std::string sig = raw_sign(message);
    std::string line = prehashed ? "ED" : "Ed";
    line.append(reinterpret_cast<const char*>(id_.data()), id_.size());
    line += sig;
    std::string global = raw_sign(sig + trusted);
    std::string file = "untrusted comment: signature from minisign secret key\n" + app_lib::base64_encode(line) +
                       "\ntrusted comment: " + trusted + "\n" + app_lib::base64_encode(global) + "\n";
    return app_lib::base64_encode(file);
  }

 private:
  std::string raw_sign(const std::string& msg) const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    std::string sig(64, '\0');
    size_t len = sig.size();
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    EVP_MD_CTX_free(md);
    return sig;
  }

  struct Free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  std::unique_ptr<EVP_PKEY, Free> key_;
  std::array<std::uint8_t, 8> id_{};
};

}  // namespace test_support
