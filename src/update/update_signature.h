#pragma once
// Signatures of downloaded updates, in the minisign format (Ed25519, checked with OpenSSL).
//
//   auto key = updater::parse_public_key(kUpdatePublicKey);          // "RW..." or the key file
//   if (auto ok = updater::verify_file(*key, manifest_signature, archive); !ok) refuse(ok.error());
//
// A public key is the base64 of "Ed", an 8-byte key id and the 32-byte key, alone, as the second
// line of a key file, or a whole key file in base64. A signature is the signature file's text (an untrusted comment line,
// the base64 of the algorithm "Ed" (the data itself signed) or "ED" (its BLAKE2b-512 signed), the
// key id and the 64-byte signature, a trusted comment line, and the base64 of the signature over
// the first signature and the trusted comment), or the base64 of that text as release manifests
// carry it. Both signatures must verify and the key ids must match.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app_lib::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

Result<PublicKey, std::string> parse_public_key(std::string_view text);

// Checks `signature` over the file's bytes. Files signed with "Ed" are read whole, so they are
// bounded by `max_bytes`; "ED" signatures hash the file as a stream.
Result<void, std::string> verify_file(const PublicKey& key, std::string_view signature,
                                      const std::filesystem::path& file,
                                      std::uint64_t max_bytes = std::uint64_t(1) << 30);

}  // namespace app_lib::updater
