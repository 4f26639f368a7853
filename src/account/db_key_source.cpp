#include "account/db_key_source.h"

namespace app_lib::db_key {
namespace fs = std::filesystem;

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

namespace {
std::string locked_text(std::string_view subject, const Error& cause) {
  return std::string(subject) +
         " encrypted with a key kept in your keyring (Secret Service), which is locked "
         "or cannot be read right now: " +
         cause.message() +
         ". Nothing was lost. Unlock the keyring (for example by logging in again or "
         "opening your keyring manager) and try again.";
}
std::string prompt_pending_text() {
  return "Your keyring is asking for a password in a window of its own (for example \"Choose password for "
         "new keyring\"). ORVO.AI keeps the key of your data there: answer that window to go on. Nothing is "
         "lost meanwhile.";
}

}  // namespace

Error keyring_unreadable(std::string_view db_file, const Error& cause) {
  return Error(locked_text(std::string(db_file) + " is", cause), cause);
}

std::optional<std::string> keyring_problem(const sqlite::KeySource& keys, const std::filesystem::path& data_dir) {
  auto has = keys.has_entry();
  if (has) return std::nullopt;
  const auto* kind = has.error().find<keychain::KeychainError>();
  if (kind && *kind == keychain::KeychainError::PromptPending) return prompt_pending_text();
  const bool store_trouble = kind && (*kind == keychain::KeychainError::StoreUnavailable ||
                                      *kind == keychain::KeychainError::StoreFailure);
  // A missing key where the store cannot see every item matters only to an existing database.
  std::error_code ec;
  const bool elsewhere = kind && *kind == keychain::KeychainError::KeyElsewhere &&
                         (fs::exists(data_dir / "records.db", ec) || fs::exists(data_dir / "analytics.db", ec));
  if (!store_trouble && !elsewhere) return std::nullopt;
  return locked_text("Your data is", has.error());
}

std::optional<std::string> keyring_write_problem(const keychain::Deps& secrets) {
  auto trouble = keychain::keyring_write_trouble(secrets);
  if (!trouble) return std::nullopt;
  const auto* kind = trouble->find<keychain::KeychainError>();
  if (kind && *kind == keychain::KeychainError::PromptPending) return prompt_pending_text();
  return "Your keyring did not save ORVO.AI's key: its password window was cancelled, or it refused (" +
         trouble->root_cause().message() +
         "). Nothing was saved and nothing was lost; choose Try again to answer the keyring once more.";
}

}  // namespace app_lib::db_key
