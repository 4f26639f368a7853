#pragma once
// Where the database openers get the key from: the keychain in the application, a fixed key in
// tests. The key text (64 hex digits) is never logged.
#include <functional>
#include <string>

#include "base/error.h"

namespace app_lib::db_key {

struct KeySource {
  // True when a wrapped key is stored (or cached): tells a first run from a lost key.
  std::function<bool()> has_entry;
  // The key, created on first use.
  std::function<Res<std::string>()> get_or_create;
};

// The keychain-backed source.
KeySource keychain_source();

bool has_db_key_entry();
Res<std::string> get_or_create_db_key();

// True when the key store gave up an old-format key that the platform refused (the callers then
// recreate what was encrypted with it).
bool is_legacy_acl_denied(const Error& e);

// Replaces the process-wide source for one scope (tests).
class ScopedKeySource {
 public:
  explicit ScopedKeySource(KeySource source);
  ~ScopedKeySource();
  ScopedKeySource(const ScopedKeySource&) = delete;
  ScopedKeySource& operator=(const ScopedKeySource&) = delete;

 private:
  KeySource previous_;
};

}  // namespace app_lib::db_key
