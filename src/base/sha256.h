#pragma once
// SHA-256 (FIPS 180-4) of text, as 64 lower-case hexadecimal digits: the key of cached embeddings
// and of resolved questions.
#include <string>
#include <string_view>

namespace app_lib {

// Digest of the bytes as given (UTF-8 text is hashed as its bytes).
std::string sha256_hex(std::string_view bytes);

}  // namespace app_lib
