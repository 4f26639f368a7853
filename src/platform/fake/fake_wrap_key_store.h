#pragma once
// EC wrapping keys held in memory, to drive the old key formats in tests. "Encryption" is a
// reversible byte mix keyed by the label. Labels in `denied` refuse decryption as the platform's
// access check would.
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/wrap_key_store.h"

namespace app_lib::platform::fake {

class FakeWrapKeyStore final : public WrapKeyStore {
 public:
  bool supported() const override { return true; }
  Result<bool, std::string> find_key(std::string_view label) override;
  Result<void, std::string> create_key(std::string_view label) override;
  Result<bool, std::string> delete_key(std::string_view label) override;
  Result<std::vector<uint8_t>, std::string> encrypt(std::string_view label, std::span<const uint8_t> data) override;
  Result<std::vector<uint8_t>, EcFailure> decrypt(std::string_view label, std::span<const uint8_t> data) override;

  static std::vector<uint8_t> mix(std::string_view label, std::span<const uint8_t> data);

  std::mutex mu;
  std::set<std::string> keys;
  std::set<std::string> denied;
  std::vector<std::string> deleted;
  bool fail_create = false;
};

}  // namespace app_lib::platform::fake
