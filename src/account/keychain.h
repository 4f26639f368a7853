#pragma once
// The installation's one secret record (session tokens, own LLM key, MCP token, wrapped database
// key), kept as compact JSON in the credential store under service "tallowen", account
// "secrets_v1", and the database key that lives inside it.
//
// Every change of the record is a read-modify-write of the whole record under one process-wide
// lock: use `update_secrets`. A stored record that cannot be read or parsed is an error, never an
// empty record, and no writer replaces it (it may hold the only copy of the database key).
//
// Every function takes the stores it works on as one Deps value; the application builds its own
// once (default_deps), tests build theirs over an in-memory store (tests/support/
// keychain_test_support.h).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/json.h"
#include "platform/secret_store.h"
#include "platform/wrap_key_store.h"

namespace app_lib::keychain {

inline constexpr std::string_view kService = "tallowen";
inline constexpr std::string_view kAccount = "secrets_v1";
inline constexpr std::string_view kLogTarget = "app_lib::keychain";

// The database key in wrapped form.
struct WrappedKey {
  uint32_t v = 1;    // always 1 when written, never interpreted
  std::string wrap;  // format label, see WrapKind
  std::string blob;  // the wrapped key, encoded by format

  bool operator==(const WrappedKey&) const = default;
  // Writes the object {v, wrap, blob}, all three always.
  void write_json(json::Writer& w) const;
};

// All three members required.
constexpr auto json_record(WrappedKey*) {
  using json::field;
  return json::record<WrappedKey>("WrappedKey", field("v", &WrappedKey::v), field("wrap", &WrappedKey::wrap),
                                  field("blob", &WrappedKey::blob));
}

// The secret record; every member optional. The empty record is never stored.
struct Secrets {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<int64_t> token_expires_at;  // Unix seconds
  std::optional<std::string> llm_api_key;
  std::optional<std::string> mcp_token;
  std::optional<WrappedKey> db_key_wrapped;

  bool empty() const {
    return !access_token && !refresh_token && !token_expires_at && !llm_api_key && !mcp_token && !db_key_wrapped;
  }
  bool operator==(const Secrets&) const = default;
};

// Every member optional (missing or null reads as absent, also when an array form ends early);
// written compact, each member only when present.
constexpr auto json_record(Secrets*) {
  using json::field;
  return json::record<Secrets>("Secrets", field("access_token", &Secrets::access_token).or_default().skip_if_none(),
                               field("refresh_token", &Secrets::refresh_token).or_default().skip_if_none(),
                               field("token_expires_at", &Secrets::token_expires_at).or_default().skip_if_none(),
                               field("llm_api_key", &Secrets::llm_api_key).or_default().skip_if_none(),
                               field("mcp_token", &Secrets::mcp_token).or_default().skip_if_none(),
                               field("db_key_wrapped", &Secrets::db_key_wrapped).or_default().skip_if_none());
}

// Payload of the errors returned here (Error::find<KeychainError>()).
enum class KeychainError {
  StoreUnavailable,  // "Couldn't access platform secure storage: {}"
  StoreFailure,      // "Platform secure storage failure: {}"
  NotUtf8,           // "Password cannot be UTF-8 encoded"
  Unreadable,        // a stored record that does not parse; it is left as it is
  SaveFailed,        // the record could not be written
  UnknownWrap,       // "unknown wrapping type: {}"
  Unsupported,       // a wrap format this platform cannot unwrap
  AclDenied,         // the wrapping key of the current format was refused
  KeyMissing,        // the wrapping key of a stored format is gone
  BadKey,            // undecodable blob, or a key that is not 32 bytes
  WrapFailed,        // a wrapping could not be made
  KeyElsewhere,      // no key in a store that cannot see every item (has_db_key_entry)
  PromptPending,     // a write waits for the keyring's own prompt (ask_once): every call answers this
  WriteRefused,      // the keyring refused a write (its prompt cancelled): no write asks again
};

// The wrapping key of an old format was refused; the stored key was given up and the next
// `get_or_create_db_key` creates a new one. Carried as the payload of the error
// (Error::find<LegacyAclDenied>()); the error's message is display().
struct LegacyAclDenied {
  std::string wrap_kind;  // the refused format's label
  // "legacy db_key wrap {} cannot be decrypted (ACL lost on signature change)"
  std::string display() const;
  // "LegacyAclDenied { wrap_kind: \"...\" }"
  std::string debug() const;
};

// ---- what the functions work on ----

// The record lock (every load-change-save of the record, and the first creation of the key, runs
// under it) and the cached database key. Shared by every copy of one Deps.
struct KeyState;
std::shared_ptr<KeyState> new_key_state();

struct Deps {
  std::shared_ptr<platform::SecretStore> store;
  std::shared_ptr<platform::WrapKeyStore> wrap;
  std::filesystem::path data_dir;  // holds the plain secrets.json of earlier versions
  std::shared_ptr<KeyState> state = new_key_state();
  // The application's: a store that is locked or does not answer is asked once per start, never
  // on the caller's thread for the first ask, and answers that trouble until
  // forget_keyring_answer. Off: every read asks the store.
  bool ask_once = false;
  // How long a caller waits for that first ask before taking the store as not answering.
  std::chrono::milliseconds first_answer_wait{2000};
};

// The application's: the store make_default_secret_store chooses (fallback folder
// platform::default_fallback_dir()), the platform's wrapping-key store, the default data folder,
// asked once (ask_once).
// Built on first use, then the same for the whole process.
const Deps& default_deps();

// ---- the record ----

// Lets the next read and write ask the store again (the user's "Try again" after unlocking the
// keyring, or after cancelling its prompt). A write still waiting for the keyring's prompt is
// left to answer.
void forget_keyring_answer(const Deps& deps);

// With ask_once, writes go as reads do: the store's write runs on a thread of its own and nobody
// waits on it longer than first_answer_wait. One that takes longer (the keyring asks the user for
// a password, say to create its default collection) makes every read and write answer
// KeychainError::PromptPending at once until it ends; a write the store refuses (the prompt
// cancelled) makes every later write answer KeychainError::WriteRefused, asking nothing, until
// forget_keyring_answer. This is that trouble, if any.
std::optional<Error> keyring_write_trouble(const Deps& deps);
// Called, on a thread of the store's, whenever that trouble starts or ends.
void on_keyring_change(const Deps& deps, std::function<void()> listener);

// The stored record; a missing item is the empty record. Errors: store failures, data that is not
// UTF-8, and a record that does not parse (KeychainError::Unreadable).
Res<Secrets> try_load_secrets(const Deps& deps);

// Writes the whole record (an empty record deletes the item instead). False when it could not be
// written, or when the stored record is unreadable (it is never replaced). Takes the record lock;
// prefer update_secrets for changes.
bool save_secrets(const Deps& deps, const Secrets& secrets);

// Deletes the item; every failure, a missing item included, is ignored.
void clear_secrets(const Deps& deps);

// Load, change, save under the process-wide record lock. `change` edits the record and returns
// whether it should be saved. Fails without calling `change` when the record cannot be loaded,
// and with KeychainError::SaveFailed when the save fails. Returns the record as it now stands.
Res<Secrets> update_secrets(const Deps& deps, const std::function<bool(Secrets&)>& change);

// Whether a database key exists: in the cache, or as db_key_wrapped in the record (whatever its
// format). An error when the record cannot be read (a locked keyring, an unparsable record): only
// a store that answers "no such item", or a record without the member, means no key, and only
// where the store knows every item (KeychainError::KeyElsewhere otherwise).
Res<bool> has_db_key_entry(const Deps& deps);

// Start-up consolidation of the older storage forms (one item per secret, and the plain
// secrets.json of the data folder) into the record. Runs once, before anything else uses the
// record; reports nothing. Old copies are removed only once the merged record is saved.
void migrate_legacy_secrets(const Deps& deps);

// The old per-secret items of service "tallowen" (accounts "access_token", "refresh_token",
// "token_expires_at", "llm_api_key"). Failures read as absent / are ignored.
std::optional<std::string> read_legacy_item(const Deps& deps, std::string_view account);
void delete_legacy_item(const Deps& deps, std::string_view account);
// <data folder>/secrets.json
std::filesystem::path legacy_secrets_path(const Deps& deps);

// ---- the database key ----

// The database key as 64 lower-case hex digits: created (32 random bytes, stored as "plain-v2")
// on first use, unwrapped afterwards, cached in deps.state from then on. Concurrent first calls
// yield one key. Errors: store failures and an unreadable record (nothing is created then),
// LegacyAclDenied (payload), and the KeychainError kinds above.
Res<std::string> get_or_create_db_key(const Deps& deps);

// The wrap formats. Labels match exactly; anything else is Unknown.
class WrapKind {
 public:
  enum Value { Unknown, MacosSoftV1, MacosSeV1, PlainV1, PlainV2, MacosSeV2 };
  constexpr WrapKind(Value v = Unknown) : v_(v) {}
  static WrapKind from_label(std::string_view label);
  constexpr operator Value() const { return v_; }
  // Upgrade order: Unknown 0, MacosSoftV1 and MacosSeV1 1, PlainV1 2, PlainV2 3, MacosSeV2 4.
  int rank() const;
  std::string_view label() const;       // "" for Unknown
  std::string_view debug_name() const;  // "MacosSeV2", ...

 private:
  Value v_;
};

// The format new keys are written in: MacosSeV2 only where the wrapping-key store has hardware
// keys (never on Linux), else PlainV2.
WrapKind target_wrap_kind(const Deps& deps);

// Wraps 32 key bytes. PlainV2 and MacosSeV2 (falling back to PlainV2 when the hardware key is not
// usable) can be written; other kinds fail.
Res<WrappedKey> wrap_with(const Deps& deps, WrapKind kind, std::span<const uint8_t> key_bytes);
// Plain formats: the blob's hex decoded (either case), exactly 32 bytes, as lower-case hex.
Res<std::string> unwrap_plain(const WrappedKey& wrapped);

// Lower-case hex text of bytes.
std::string to_hex(std::span<const uint8_t> bytes);

using platform::EcFailure;
using platform::WrapKeyStore;

}  // namespace app_lib::keychain

namespace app_lib::json {
// The record from the stored item's text.
Res<keychain::Secrets> parse_keychain_secrets(std::string_view text);
// The compact text stored in the item.
std::string to_text_keychain_secrets(const keychain::Secrets& secrets);
}  // namespace app_lib::json
