#include "account/db_key_source.h"

namespace app_lib::db_key {

sqlite::KeySource keychain_source(keychain::Deps deps) {
  sqlite::KeySource s;
  s.has_entry = [deps] { return keychain::has_db_key_entry(deps); };
  s.get_or_create = [deps] { return keychain::get_or_create_db_key(deps); };
  return s;
}

const sqlite::KeySource& default_source() {
  static const sqlite::KeySource s = keychain_source(keychain::default_deps());
  return s;
}

bool is_legacy_acl_denied(const Error& e) { return e.find<keychain::LegacyAclDenied>() != nullptr; }

Error keyring_unreadable(std::string_view db_file, const Error& cause) {
  return Error(std::string(db_file) +
               " is encrypted with a key kept in your keyring (Secret Service), which is locked "
               "or cannot be read right now: " +
               cause.message() +
               ". Nothing was lost. Unlock the keyring (for example by logging in again or "
               "opening your keyring manager) and try again.",
               cause);
}

}  // namespace app_lib::db_key
