#pragma once
// SHA-256 (FIPS 180-4) of text, as 64 lower-case hexadecimal digits: the key of cached embeddings
// and of resolved questions.
#include <string>
#include <string_view>

namespace app_lib {

// Digest of the bytes as given (UTF-8 text is hashed as its bytes).
std::string sha256_hex(std::string_view bytes);

// The same digest over bytes given in pieces (a file read piece by piece).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // Ends the digest; the object takes no more bytes.
  std::string hex();

 private:
  void* ctx_;
};

}  // namespace app_lib
