#pragma once
// The keyring-backed database key source, and the texts the openers show when the key cannot be
// had.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "account/keychain.h"
#include "sqlite/key_source.h"

namespace app_lib::db_key {

// The key kept in the secret record of `deps`.
sqlite::KeySource keychain_source(keychain::Deps deps);

// The application's source: keychain_source(keychain::default_deps()).
const sqlite::KeySource& default_source();

// True when the key store gave up an old-format key that the platform refused (the callers then
// recreate what was encrypted with it).
bool is_legacy_acl_denied(const Error& e);

// The error an opener returns when the key store cannot be read (`cause`, from has_entry): says
// that the keyring is locked or unreadable and that nothing was lost. Keeps `cause` as context.
Error keyring_unreadable(std::string_view db_file, const Error& cause);

// The same text for the whole window, when the key of the databases in `data_dir` cannot be had
// because of the key store (locked, not answering, refusing, or with no Secret Service on the bus
// while a database exists); nothing otherwise. A record that does not parse or a key that is truly
// missing are not the keyring's trouble: the openers say those.
std::optional<std::string> keyring_problem(const sqlite::KeySource& keys, const std::filesystem::path& data_dir);

// The text for the whole window while a write of the secret record waits for the keyring's own
// prompt, or after the keyring refused one (keychain::keyring_write_trouble); nothing otherwise.
std::optional<std::string> keyring_write_problem(const keychain::Deps& secrets);

}  // namespace app_lib::db_key
