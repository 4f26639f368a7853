#pragma once
// A minisign signer over a fresh Ed25519 key, for the updater tests (their archives: support/tgz.h).
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/base64.h"

namespace test_support {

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
  std::string sign(const std::string& data, bool prehashed = true,
                   std::string trusted = "timestamp:1\tfile:app.tar.gz") const {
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
