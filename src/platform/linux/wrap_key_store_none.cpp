// Linux has no hardware-backed key store for wrapping keys: every call is refused.
#include "platform/wrap_key_store.h"

namespace app_lib::platform {
namespace {

class UnsupportedWrapKeyStore final : public WrapKeyStore {
 public:
  bool supported() const override { return false; }
  Result<bool, std::string> find_key(std::string_view) override { return unexpected(msg()); }
  Result<void, std::string> create_key(std::string_view) override { return unexpected(msg()); }
  Result<bool, std::string> delete_key(std::string_view) override { return unexpected(msg()); }
  Result<std::vector<uint8_t>, std::string> encrypt(std::string_view, std::span<const uint8_t>) override {
    return unexpected(msg());
  }
  Result<std::vector<uint8_t>, EcFailure> decrypt(std::string_view, std::span<const uint8_t>) override {
    return unexpected(EcFailure{msg(), false});
  }

 private:
  static std::string msg() { return "EC wrapping keys are unsupported on this platform"; }
};

}  // namespace

std::shared_ptr<WrapKeyStore> make_wrap_key_store() { return std::make_shared<UnsupportedWrapKeyStore>(); }

}  // namespace app_lib::platform
