#include "db_key_source.h"

#include <mutex>

#include "keychain.h"

namespace app_lib::db_key {

namespace {
std::mutex g_mu;
KeySource& slot() {
  static KeySource s = keychain_source();
  return s;
}
KeySource snapshot() {
  std::lock_guard lk(g_mu);
  return slot();
}
}  // namespace

KeySource keychain_source() {
  KeySource s;
  s.has_entry = [] { return keychain::has_db_key_entry(); };
  s.get_or_create = [] { return keychain::get_or_create_db_key(); };
  return s;
}

bool is_legacy_acl_denied(const Error& e) { return e.find<keychain::LegacyAclDenied>() != nullptr; }

bool has_db_key_entry() {
  auto s = snapshot();
  return s.has_entry ? s.has_entry() : false;
}

Res<std::string> get_or_create_db_key() {
  auto s = snapshot();
  if (!s.get_or_create) return fail("no database key source");
  return s.get_or_create();
}

ScopedKeySource::ScopedKeySource(KeySource source) {
  std::lock_guard lk(g_mu);
  previous_ = std::exchange(slot(), std::move(source));
}

ScopedKeySource::~ScopedKeySource() {
  std::lock_guard lk(g_mu);
  slot() = std::move(previous_);
}

}  // namespace app_lib::db_key
