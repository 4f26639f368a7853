#include "platform/fake/fake_wrap_key_store.h"

namespace app_lib::platform::fake {

Result<bool, std::string> FakeWrapKeyStore::find_key(std::string_view label) {
  std::lock_guard l(mu);
  return keys.count(std::string(label)) > 0;
}

Result<void, std::string> FakeWrapKeyStore::create_key(std::string_view label) {
  std::lock_guard l(mu);
  if (fail_create) return unexpected(std::string("no secure hardware"));
  keys.insert(std::string(label));
  return {};
}

Result<bool, std::string> FakeWrapKeyStore::delete_key(std::string_view label) {
  std::lock_guard l(mu);
  deleted.push_back(std::string(label));
  return keys.erase(std::string(label)) > 0;
}

Result<std::vector<uint8_t>, std::string> FakeWrapKeyStore::encrypt(std::string_view label,
                                                                    std::span<const uint8_t> data) {
  std::lock_guard l(mu);
  if (!keys.count(std::string(label))) return unexpected(std::string("no such key"));
  return mix(label, data);
}

Result<std::vector<uint8_t>, EcFailure> FakeWrapKeyStore::decrypt(std::string_view label,
                                                                  std::span<const uint8_t> data) {
  std::lock_guard l(mu);
  if (denied.count(std::string(label))) return unexpected(EcFailure{"-25293", true});
  if (!keys.count(std::string(label))) return unexpected(EcFailure{"no such key", false});
  return mix(label, data);
}

std::vector<uint8_t> FakeWrapKeyStore::mix(std::string_view label, std::span<const uint8_t> data) {
  std::vector<uint8_t> out(data.begin(), data.end());
  for (size_t i = 0; i < out.size(); ++i) out[i] ^= static_cast<uint8_t>(label.size() + i);
  return out;
}

}  // namespace app_lib::platform::fake
