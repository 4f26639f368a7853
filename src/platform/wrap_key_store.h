#pragma once
// EC wrapping keys held by the platform, by label. Old installations on another system wrapped the
// database key with such keys; Linux has no store of this kind, so its backend answers every call
// with an "unsupported on this platform" error and keys stay in the plain-v2 form.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace app_lib::platform {

// Why a decryption failed; acl_denied is the platform refusing the key to this program.
struct EcFailure {
  std::string message;
  bool acl_denied = false;
};

class WrapKeyStore {
 public:
  virtual ~WrapKeyStore() = default;
  virtual bool supported() const = 0;
  // Found (true), absent (false) or an error.
  virtual Result<bool, std::string> find_key(std::string_view label) = 0;
  virtual Result<void, std::string> create_key(std::string_view label) = 0;
  // Deleted (true), not found (false) or an error.
  virtual Result<bool, std::string> delete_key(std::string_view label) = 0;
  virtual Result<std::vector<uint8_t>, std::string> encrypt(std::string_view label, std::span<const uint8_t> data) = 0;
  virtual Result<std::vector<uint8_t>, EcFailure> decrypt(std::string_view label, std::span<const uint8_t> data) = 0;
};

// The platform's store (on Linux: the unsupported one).
std::shared_ptr<WrapKeyStore> make_wrap_key_store();

}  // namespace app_lib::platform
