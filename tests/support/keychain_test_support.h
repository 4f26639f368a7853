#pragma once
// Test doubles for the secret record and the database key: an in-memory credential store in
// place of the process-wide one, and a fake EC wrapping-key store for the old key formats.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "keychain.h"
#include "platform/secret_store.h"

namespace test_support {

// Swaps in an empty MemorySecretStore and the platform's wrapping-key store, and forgets the
// cached database key; restores everything when it goes.
class ScopedTestKeychain {
 public:
  ScopedTestKeychain()
      : store(std::make_shared<app_lib::platform::MemorySecretStore>()),
        old_store_(app_lib::platform::set_secret_store(store)),
        old_wrap_(app_lib::keychain::set_wrap_key_store(nullptr)) {
    app_lib::keychain::reset_db_key_cache_for_tests();
  }
  ~ScopedTestKeychain() {
    app_lib::keychain::reset_db_key_cache_for_tests();
    app_lib::keychain::set_wrap_key_store(old_wrap_);
    app_lib::platform::set_secret_store(old_store_);
  }
  ScopedTestKeychain(const ScopedTestKeychain&) = delete;
  ScopedTestKeychain& operator=(const ScopedTestKeychain&) = delete;

  // The record item's raw text, or nullopt when there is none.
  std::optional<std::string> record() const {
    return store->get(app_lib::keychain::kService, app_lib::keychain::kAccount);
  }
  void set_record(std::string text) {
    store->put(app_lib::keychain::kService, app_lib::keychain::kAccount, std::move(text));
  }

  std::shared_ptr<app_lib::platform::MemorySecretStore> store;

 private:
  std::shared_ptr<app_lib::platform::SecretStore> old_store_;
  std::shared_ptr<app_lib::keychain::WrapKeyStore> old_wrap_;
};

// EC wrapping keys held in memory; "encryption" is a reversible byte mix keyed by the label.
// Labels in `denied` refuse decryption as the platform's access check would.
class FakeWrapKeyStore final : public app_lib::keychain::WrapKeyStore {
 public:
  bool supported() const override { return true; }
  app_lib::Result<bool, std::string> find_key(std::string_view label) override {
    std::lock_guard l(mu);
    return keys.count(std::string(label)) > 0;
  }
  app_lib::Result<void, std::string> create_key(std::string_view label) override {
    std::lock_guard l(mu);
    if (fail_create) return app_lib::unexpected(std::string("no secure hardware"));
    keys.insert(std::string(label));
    return {};
  }
  app_lib::Result<bool, std::string> delete_key(std::string_view label) override {
    std::lock_guard l(mu);
    deleted.push_back(std::string(label));
    return keys.erase(std::string(label)) > 0;
  }
  app_lib::Result<std::vector<uint8_t>, std::string> encrypt(
      std::string_view label, std::span<const uint8_t> data) override {
    std::lock_guard l(mu);
    if (!keys.count(std::string(label))) return app_lib::unexpected(std::string("no such key"));
    return mix(label, data);
  }
  app_lib::Result<std::vector<uint8_t>, app_lib::keychain::EcFailure> decrypt(
      std::string_view label, std::span<const uint8_t> data) override {
    std::lock_guard l(mu);
    if (denied.count(std::string(label)))
      return app_lib::unexpected(app_lib::keychain::EcFailure{"-25293", true});
    if (!keys.count(std::string(label)))
      return app_lib::unexpected(app_lib::keychain::EcFailure{"no such key", false});
    return mix(label, data);
  }

  static std::vector<uint8_t> mix(std::string_view label, std::span<const uint8_t> data) {
    std::vector<uint8_t> out(data.begin(), data.end());
    for (size_t i = 0; i < out.size(); ++i) out[i] ^= static_cast<uint8_t>(label.size() + i);
    return out;
  }

  std::mutex mu;
  std::set<std::string> keys;
  std::set<std::string> denied;
  std::vector<std::string> deleted;
  bool fail_create = false;
};

}  // namespace test_support
