#pragma once
// The secret record and the database key over an in-memory credential store, for tests.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "account/keychain.h"
#include "platform/fake/fake_wrap_key_store.h"
#include "platform/fake/memory_secret_store.h"

namespace test_support {

// An empty in-memory store, the platform's wrapping-key store (use_fake_wrap swaps in the fake)
// and a fresh key cache, as keychain::Deps.
struct TestKeychain {
  explicit TestKeychain(std::filesystem::path data_dir = {}) {
    deps.store = store;
    deps.wrap = app_lib::platform::make_wrap_key_store();
    deps.data_dir = std::move(data_dir);
  }

  // Old key formats need a wrapping-key store that has keys.
  void use_fake_wrap() { deps.wrap = fake_wrap; }
  // What a new process sees: the same stores, nothing cached.
  void restart() { deps.state = app_lib::keychain::new_key_state(); }

  // The record item's raw text, or nullopt when there is none.
  std::optional<std::string> record() const {
    return store->get(app_lib::keychain::kService, app_lib::keychain::kAccount);
  }
  void set_record(std::string text) {
    store->put(app_lib::keychain::kService, app_lib::keychain::kAccount, std::move(text));
  }

  std::shared_ptr<app_lib::platform::fake::MemorySecretStore> store =
      std::make_shared<app_lib::platform::fake::MemorySecretStore>();
  std::shared_ptr<app_lib::platform::fake::FakeWrapKeyStore> fake_wrap =
      std::make_shared<app_lib::platform::fake::FakeWrapKeyStore>();
  app_lib::keychain::Deps deps;
};

}  // namespace test_support
