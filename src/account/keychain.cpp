// The secret record in the credential store, the start-up consolidation of older forms, and the
// database key. Nothing here logs a secret: log lines carry labels, counts and error texts only.
#include "account/keychain.h"
#include "base/text_util.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <charconv>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "json/atomic_io.h"
#include "base/base64.h"
#include "base/logging.h"
#include "account/legacy_secrets.h"
#include "settings/data_dir.h"

namespace app_lib::keychain {
namespace {

using platform::SecretStoreError;

constexpr std::string_view kPromptPendingText =
    "the keyring is waiting for an answer to its own prompt (for example \"Choose password for new keyring\")";
constexpr std::string_view kWriteRefusedText = "the keyring did not save the secret record";

std::optional<std::string> cached_key(const Deps& d);
void store_cached_key(const Deps& d, const std::string& key);
Result<std::optional<std::string>, SecretStoreError> read_record_item(const Deps& d);
std::optional<Error> write_pending(const Deps& d);
Res<void> store_write(const Deps& d, std::function<Result<void, SecretStoreError>()> write);

// ---------------------------------------------------------------- helpers

Error store_error(const SecretStoreError& e) {
  if (e.kind == SecretStoreError::Kind::Unavailable)
    return Error(KeychainError::StoreUnavailable, "Couldn't access platform secure storage: " + e.message);
  return Error(KeychainError::StoreFailure, "Platform secure storage failure: " + e.message);
}

// Reads and parses the record; the caller holds the record lock when it goes on to save.
Res<Secrets> load_record(const Deps& d) {
  if (auto pending = write_pending(d)) return unexpected(std::move(*pending));
  auto data = read_record_item(d);
  if (!data) return unexpected(store_error(data.error()));
  if (!data->has_value()) return Secrets{};
  if (!text_util::is_valid_utf8(**data)) return fail(KeychainError::NotUtf8, "Password cannot be UTF-8 encoded");
  auto parsed = json::parse_keychain_secrets(**data);
  // The reader's message may quote a stored value; only its position is kept.
  if (!parsed) {
    const json::Error& e = parsed.error();
    std::string where;
    if (e.has_position()) where = " at line " + std::to_string(e.line()) + " column " + std::to_string(e.column());
    return fail(KeychainError::Unreadable,
                "Platform secure storage failure: the stored secret record cannot be parsed" + where +
                    "; it is left as it is");
  }
  return std::move(*parsed);
}

// Writes the record as it is; an empty record deletes the item. The caller holds the record lock
// and has just loaded the record successfully. Fails with the keyring's trouble (PromptPending,
// WriteRefused) or SaveFailed.
Res<void> write_record(const Deps& d, const Secrets& s) {
  auto store = d.store;
  if (s.empty())
    return store_write(d, [store]() -> Result<void, SecretStoreError> {
      if (auto r = store->remove(kService, kAccount); !r) return unexpected(std::move(r.error()));
      return {};
    });
  return store_write(
      d, [store, text = json::to_text_keychain_secrets(s)] { return store->write(kService, kAccount, text); });
}

// The keyring's trouble (a prompt waiting, a refusal) as it is, or `fallback` when the store simply
// did not save.
Error save_failure(Error e, std::string_view fallback) {
  const auto* kind = e.find<KeychainError>();
  if (kind && (*kind == KeychainError::PromptPending || *kind == KeychainError::WriteRefused)) return e;
  return Error(KeychainError::SaveFailed, std::string(fallback));
}

// Wipes key bytes that leave scope.
struct KeyBytes {
  std::vector<uint8_t> b;
  ~KeyBytes() {
    if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
  }
};

Res<std::vector<uint8_t>> decode_key_bytes(std::string_view key_hex) {
  auto bytes = hex_decode(key_hex);
  if (!bytes) return fail(KeychainError::BadKey, "decode_key_bytes hex: " + bytes.error());
  if (bytes->size() != 32)
    return fail(KeychainError::BadKey, "decode_key_bytes: invalid key length (" + std::to_string(bytes->size()) + ")");
  return std::move(*bytes);
}

constexpr std::string_view kSoftV1Label = "tallowen-db-wrap-soft-v1";
constexpr std::string_view kSeV1Label = "tallowen-db-wrap-se-v1";
constexpr std::string_view kSeV2Label = "tallowen-db-wrap-se-v2";

// ---------------------------------------------------------------- wrapping keys

// An unwrap failure: the error, or the platform refusing the wrapping key.
struct UnwrapFailure {
  Error error;
  bool acl_denied = false;
};
using UnwrapResult = Result<std::string, UnwrapFailure>;

UnwrapResult unwrap_failed(KeychainError kind, std::string message) {
  return unexpected(UnwrapFailure{Error(kind, std::move(message)), false});
}

// Decrypts a macOS-kind blob with the key of `label` (found already or looked up here).
UnwrapResult load_se_key(WrapKeyStore& store, std::string_view blob, std::string_view label, bool look_up) {
  if (look_up) {
    auto found = store.find_key(label);
    if (!found) return unwrap_failed(KeychainError::StoreFailure, found.error());
    if (!*found)
      return unwrap_failed(KeychainError::KeyMissing,
                           "SE key '" + std::string(label) +
                               "' not found; likely a different machine or a clean macOS reinstall");
  }
  auto ct = base64_decode(blob);
  if (!ct) return unwrap_failed(KeychainError::BadKey, "base64 decode: " + ct.error());
  auto plain = store.decrypt(label, *ct);
  if (!plain) {
    if (plain.error().acl_denied)
      return unexpected(UnwrapFailure{Error(KeychainError::AclDenied, plain.error().message), true});
    return unwrap_failed(KeychainError::StoreFailure, plain.error().message);
  }
  KeyBytes kb{std::move(*plain)};
  return to_hex(kb.b);
}

UnwrapResult unwrap_macos(const Deps& d, const WrappedKey& w) {
  auto store = d.wrap;
  if (!store->supported())
    return unwrap_failed(KeychainError::Unsupported,
                         "db_key wrap '" + w.wrap + "' cannot be unwrapped: unsupported on this platform");
  const WrapKind kind = WrapKind::from_label(w.wrap);
  if (kind == WrapKind::MacosSoftV1) {
    auto found = store->find_key(kSoftV1Label);
    if (!found) return unwrap_failed(KeychainError::StoreFailure, found.error());
    if (!*found) return unwrap_failed(KeychainError::KeyMissing, "soft EC key not found in keychain");
    return load_se_key(*store, w.blob, kSoftV1Label, false);
  }
  return load_se_key(*store, w.blob, kind == WrapKind::MacosSeV1 ? kSeV1Label : kSeV2Label, true);
}

void delete_orphan_ec_keys(const Deps& d, WrapKind kind) {
  std::string_view label;
  if (kind == WrapKind::MacosSoftV1)
    label = kSoftV1Label;
  else if (kind == WrapKind::MacosSeV1)
    label = kSeV1Label;
  else
    return;
  auto store = d.wrap;
  if (!store->supported()) return;
  auto r = store->delete_key(label);
  if (!r)
    log::warn(kLogTarget, "[keychain] failed to delete orphan EC key {}: {}", label, r.error());
  else if (*r)
    log::info(kLogTarget, "[keychain] orphan EC key deleted: {}", label);
}

Res<WrappedKey> create_se_v2_key(const Deps& d, std::span<const uint8_t> key) {
  auto store = d.wrap;
  if (!store->supported())
    return fail(KeychainError::Unsupported, "Secure Enclave keys are unsupported on this platform");
  auto found = store->find_key(kSeV2Label);
  if (!found) return fail(KeychainError::StoreFailure, found.error());
  if (!*found) {
    if (auto c = store->create_key(kSeV2Label); !c)
      return fail(KeychainError::WrapFailed, "SE key gen (" + std::string(kSeV2Label) + "): " + c.error());
  }
  KeyBytes probe{std::vector<uint8_t>(32)};
  if (RAND_bytes(probe.b.data(), 32) != 1) return fail(KeychainError::WrapFailed, "secure random source failed");
  auto probe_ct = store->encrypt(kSeV2Label, probe.b);
  if (!probe_ct) return fail(KeychainError::WrapFailed, probe_ct.error());
  auto back = store->decrypt(kSeV2Label, *probe_ct);
  if (!back) {
    if (back.error().acl_denied)
      return fail(KeychainError::AclDenied, "SE-v2 self-test: -25293 (ACL denied) — SE unavailable");
    return fail(KeychainError::WrapFailed, back.error().message);
  }
  KeyBytes back_bytes{std::move(*back)};
  if (back_bytes.b != probe.b) return fail(KeychainError::WrapFailed, "SE-v2 self-test: decryption mismatch");
  auto ct = store->encrypt(kSeV2Label, key);
  if (!ct) return fail(KeychainError::WrapFailed, ct.error());
  return WrappedKey{1, "macos-se-v2", base64_encode(*ct)};
}

// The signed 64-bit decimal of an old expiry item: an optional sign, then digits only.
std::optional<int64_t> parse_i64_strict(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t mag = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), mag);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    if (mag > kMax + 1) return std::nullopt;
    return mag == kMax + 1 ? INT64_MIN : -static_cast<int64_t>(mag);
  }
  if (mag > kMax) return std::nullopt;
  return static_cast<int64_t>(mag);
}

}  // namespace

// ---------------------------------------------------------------- public: types

std::string LegacyAclDenied::display() const {
  return "legacy db_key wrap " + wrap_kind + " cannot be decrypted (ACL lost on signature change)";
}
std::string LegacyAclDenied::debug() const { return "LegacyAclDenied { wrap_kind: \"" + wrap_kind + "\" }"; }

WrapKind WrapKind::from_label(std::string_view l) {
  if (l == "macos-soft-v1") return MacosSoftV1;
  if (l == "macos-se-v1") return MacosSeV1;
  if (l == "plain-v1") return PlainV1;
  if (l == "plain-v2") return PlainV2;
  if (l == "macos-se-v2") return MacosSeV2;
  return Unknown;
}

int WrapKind::rank() const {
  switch (v_) {
    case MacosSoftV1:
    case MacosSeV1: return 1;
    case PlainV1: return 2;
    case PlainV2: return 3;
    case MacosSeV2: return 4;
    default: return 0;
  }
}

std::string_view WrapKind::label() const {
  switch (v_) {
    case MacosSoftV1: return "macos-soft-v1";
    case MacosSeV1: return "macos-se-v1";
    case PlainV1: return "plain-v1";
    case PlainV2: return "plain-v2";
    case MacosSeV2: return "macos-se-v2";
    default: return "";
  }
}

std::string_view WrapKind::debug_name() const {
  switch (v_) {
    case MacosSoftV1: return "MacosSoftV1";
    case MacosSeV1: return "MacosSeV1";
    case PlainV1: return "PlainV1";
    case PlainV2: return "PlainV2";
    case MacosSeV2: return "MacosSeV2";
    default: return "Unknown";
  }
}

std::string to_hex(std::span<const uint8_t> bytes) { return hex_encode(bytes); }

struct KeyState {
  std::mutex record_mu;
  std::mutex key_mu;  // held only while the cached key is read or written
  std::optional<std::string> key;

  // The keyring's answer (Deps::ask_once), under gate_mu.
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  bool asking = false;                      // an ask is under way on its own thread
  bool answered = false;                    // the store answered since the start (or the last forget)
  std::optional<SecretStoreError> problem;  // locked or not answering: later reads answer this

  // Writes (ask_once), under gate_mu.
  int reading = 0;                     // reads asking the store now: a write waits for them to end
  bool writing = false;                // a write asks the store now
  bool overdue = false;                // ...and its caller went on without it: the keyring's prompt is up
  std::optional<Error> write_trouble;  // PromptPending while overdue, or WriteRefused
  std::vector<std::function<void()>> listeners;
};

std::shared_ptr<KeyState> new_key_state() { return std::make_shared<KeyState>(); }

const Deps& default_deps() {
  static const Deps d{.store = platform::make_default_secret_store(platform::default_fallback_dir()),
                      .wrap = platform::make_wrap_key_store(),
                      .data_dir = storage::data_dir(),
                      .ask_once = true};
  return d;
}

namespace {

// How long a reader waits for the store's first answer before taking it as not answering.

bool is_unavailable(const Result<std::optional<std::string>, SecretStoreError>& r) {
  return !r && r.error().kind == SecretStoreError::Kind::Unavailable;
}

// The record's item. With ask_once, a store that is locked or does not answer is asked once: the
// first ask runs on a thread of its own (nobody waits on it longer than first_answer_wait, the UI
// thread included), and until forget_keyring_answer every later read answers its trouble at once.
Result<std::optional<std::string>, SecretStoreError> read_record_item(const Deps& d) {
  if (!d.ask_once) return d.store->read(kService, kAccount);
  KeyState& s = *d.state;
  std::unique_lock lk(s.gate_mu);
  if (!s.answered && !s.problem) {
    if (!s.asking) {
      s.asking = true;
      std::thread([store = d.store, state = d.state] {
        auto r = store->read(kService, kAccount);
        std::lock_guard g(state->gate_mu);
        state->asking = false;
        state->answered = true;
        if (is_unavailable(r)) {
          if (!state->problem)
            log::warn(kLogTarget, "[keychain] the keyring is locked or cannot be read: {}", r.error().message);
          state->problem = r.error();
        } else {
          state->problem.reset();
        }
        state->gate_cv.notify_all();
      }).detach();
    }
    if (!s.gate_cv.wait_for(lk, d.first_answer_wait, [&] { return s.answered; })) {
      // Taken as not answering until the ask comes back (which then decides) or a retry.
      s.problem = SecretStoreError{SecretStoreError::Kind::Unavailable, "the keyring does not answer"};
      log::warn(kLogTarget, "[keychain] the keyring does not answer");
    }
  }
  if (s.problem) return unexpected(*s.problem);
  // A write under way holds the store (libsecret serialises its calls): a read waits for it no
  // longer than a first ask.
  if (!s.gate_cv.wait_for(lk, d.first_answer_wait, [&] { return !s.writing; }))
    return unexpected(SecretStoreError{SecretStoreError::Kind::Unavailable, std::string(kPromptPendingText)});
  ++s.reading;
  lk.unlock();
  auto r = d.store->read(kService, kAccount);
  std::lock_guard g(s.gate_mu);
  --s.reading;
  if (is_unavailable(r)) s.problem = r.error();
  s.gate_cv.notify_all();
  return r;
}

// Whether a write waits for the keyring's prompt: every read and write answers that meanwhile.
std::optional<Error> write_pending(const Deps& d) {
  if (!d.ask_once) return std::nullopt;
  std::lock_guard g(d.state->gate_mu);
  if (d.state->overdue) return d.state->write_trouble;
  return std::nullopt;
}

void tell_listeners(const std::vector<std::function<void()>>& listeners) {
  for (const auto& f : listeners) f();
}

Error refused(const SecretStoreError& e) {
  return Error(KeychainError::WriteRefused, std::string(kWriteRefusedText), Error(e.message));
}

// One write of the store. With ask_once it runs on a thread of its own: its caller waits no
// longer than first_answer_wait, and a write that takes longer (a prompt of the keyring's own)
// or fails is remembered, so that no later write asks again until forget_keyring_answer.
Res<void> store_write(const Deps& d, std::function<Result<void, SecretStoreError>()> write) {
  if (!d.ask_once) {
    if (auto r = write(); !r)
      return fail(KeychainError::SaveFailed, "keychain: the store did not save: " + r.error().message);
    return {};
  }
  struct Job {
    bool done = false;
    Result<void, SecretStoreError> result;
  };
  auto job = std::make_shared<Job>();
  KeyState& s = *d.state;
  std::unique_lock lk(s.gate_mu);
  if (s.write_trouble) return unexpected(*s.write_trouble);
  if (!s.gate_cv.wait_for(lk, d.first_answer_wait, [&] { return s.reading == 0 && !s.writing && !s.asking; }))
    return fail(KeychainError::StoreUnavailable,
                "Couldn't access platform secure storage: the keyring does not answer");
  if (s.write_trouble) return unexpected(*s.write_trouble);
  s.writing = true;
  std::thread([state = d.state, job, write = std::move(write)] {
    auto r = write();
    std::vector<std::function<void()>> tell;
    {
      std::lock_guard g(state->gate_mu);
      state->writing = false;
      job->result = r;
      job->done = true;
      // Its caller went on without it: this answer decides.
      if (state->overdue) {
        state->overdue = false;
        if (r) {
          state->write_trouble.reset();
          log::info(kLogTarget, "[keychain] the keyring answered its prompt; the secret record is saved");
        } else {
          state->write_trouble = refused(r.error());
          log::warn(kLogTarget, "[keychain] the keyring refused to save the secret record: {}", r.error().message);
        }
        tell = state->listeners;
      }
      state->gate_cv.notify_all();
    }
    tell_listeners(tell);
  }).detach();
  if (!s.gate_cv.wait_for(lk, d.first_answer_wait, [&] { return job->done; })) {
    s.overdue = true;
    s.write_trouble = Error(KeychainError::PromptPending, std::string(kPromptPendingText));
    log::warn(kLogTarget, "[keychain] the keyring has not answered a write; its prompt is probably open");
    Error e = *s.write_trouble;
    auto tell = s.listeners;
    lk.unlock();
    tell_listeners(tell);
    return unexpected(std::move(e));
  }
  if (job->result) return {};
  s.write_trouble = refused(job->result.error());
  log::warn(kLogTarget, "[keychain] the keyring refused to save the secret record: {}", job->result.error().message);
  Error e = *s.write_trouble;
  auto tell = s.listeners;
  lk.unlock();
  tell_listeners(tell);
  return unexpected(std::move(e));
}

std::optional<std::string> cached_key(const Deps& d) {
  std::lock_guard lock(d.state->key_mu);
  return d.state->key;
}
void store_cached_key(const Deps& d, const std::string& key) {
  std::lock_guard lock(d.state->key_mu);
  d.state->key = key;
}
}  // namespace

// ---------------------------------------------------------------- public: the record

Res<Secrets> try_load_secrets(const Deps& d) { return load_record(d); }

bool save_secrets(const Deps& d, const Secrets& secrets) {
  std::lock_guard lock(d.state->record_mu);
  // Never replace a record that cannot be read: it may hold the only copy of the database key.
  if (!load_record(d)) return false;
  return write_record(d, secrets).has_value();
}

void clear_secrets(const Deps& d) { (void)d.store->remove(kService, kAccount); }

Res<Secrets> update_secrets(const Deps& d, const std::function<bool(Secrets&)>& change) {
  std::lock_guard lock(d.state->record_mu);
  auto rec = load_record(d);
  if (!rec) return rec;
  if (change(*rec))
    if (auto w = write_record(d, *rec); !w)
      return unexpected(save_failure(std::move(w.error()), "keychain: failed to save the secret record"));
  return rec;
}

Res<bool> has_db_key_entry(const Deps& d) {
  if (cached_key(d)) return true;
  auto rec = try_load_secrets(d);
  if (!rec) return unexpected(std::move(rec).error());
  if (!rec->db_key_wrapped && !d.store->knows_every_item())
    return fail(KeychainError::KeyElsewhere,
                "no Secret Service is running on the session bus, and the private file store does "
                "not hold the key");
  return rec->db_key_wrapped.has_value();
}

void forget_keyring_answer(const Deps& d) {
  std::lock_guard g(d.state->gate_mu);
  if (d.state->asking || d.state->writing) return;  // the ask under way answers for this retry too
  d.state->answered = false;
  d.state->problem.reset();
  d.state->write_trouble.reset();
}

std::optional<Error> keyring_write_trouble(const Deps& d) {
  std::lock_guard g(d.state->gate_mu);
  return d.state->write_trouble;
}

void on_keyring_change(const Deps& d, std::function<void()> listener) {
  std::lock_guard g(d.state->gate_mu);
  d.state->listeners.push_back(std::move(listener));
}

std::optional<std::string> read_legacy_item(const Deps& d, std::string_view account) {
  auto r = d.store->read(kService, account);
  if (!r || !r->has_value() || !text_util::is_valid_utf8(**r)) return std::nullopt;
  return std::move(**r);
}

void delete_legacy_item(const Deps& d, std::string_view account) { (void)d.store->remove(kService, account); }

std::filesystem::path legacy_secrets_path(const Deps& d) { return d.data_dir / "secrets.json"; }

void migrate_legacy_secrets(const Deps& d) {
  std::lock_guard lock(d.state->record_mu);
  auto current = load_record(d);
  if (!current) {
    // Consolidating would replace the unreadable record; leave everything where it is.
    log::warn(kLogTarget, "[keychain] legacy consolidation skipped: {}", current.error().message());
    return;
  }
  if (!current->empty()) return;

  Secrets merged;
  bool from_items = false;
  if (auto v = read_legacy_item(d, "access_token")) merged.access_token = std::move(*v), from_items = true;
  if (auto v = read_legacy_item(d, "refresh_token")) merged.refresh_token = std::move(*v), from_items = true;
  if (auto v = read_legacy_item(d, "llm_api_key")) merged.llm_api_key = std::move(*v), from_items = true;
  if (auto v = read_legacy_item(d, "token_expires_at")) {
    if (auto n = parse_i64_strict(*v)) merged.token_expires_at = *n, from_items = true;
  }

  const auto legacy = atomic_io::read_json_or_default<secrets::Secrets>(legacy_secrets_path(d));
  const bool file_had_members = legacy.llm_api_key || legacy.access_token || legacy.refresh_token ||
                                legacy.token_expires_at;
  if (!merged.access_token && !merged.refresh_token && legacy.access_token && legacy.refresh_token) {
    merged.access_token = legacy.access_token;
    merged.refresh_token = legacy.refresh_token;
    if (!merged.token_expires_at) merged.token_expires_at = legacy.token_expires_at;
  }
  if (!merged.llm_api_key && legacy.llm_api_key) merged.llm_api_key = legacy.llm_api_key;

  // The old copies are the only other copy of these secrets: drop them only once the merged
  // record is stored.
  if (!merged.empty() && !write_record(d, merged)) {
    log::warn(kLogTarget,
              "[keychain] legacy consolidation: saving the merged record failed; old "
              "copies kept");
    return;
  }
  if (from_items)
    for (auto acc : {"access_token", "refresh_token", "token_expires_at", "llm_api_key"}) delete_legacy_item(d, acc);
  if (file_had_members) (void)atomic_io::write_json_atomic(legacy_secrets_path(d), secrets::Secrets{}, 0600);
}

// ---------------------------------------------------------------- public: the database key

WrapKind target_wrap_kind(const Deps& d) { return d.wrap->supported() ? WrapKind::MacosSeV2 : WrapKind::PlainV2; }

Res<WrappedKey> wrap_with(const Deps& d, WrapKind kind, std::span<const uint8_t> key) {
  if (kind != WrapKind::PlainV2 && kind != WrapKind::MacosSeV2)
    return fail(KeychainError::WrapFailed, "wrap_with: format " + std::string(kind.debug_name()) +
                                               " not supported for writing (read-only legacy?)");
  if (key.size() != 32)
    return fail(KeychainError::BadKey, "wrap_with: invalid key length (" + std::to_string(key.size()) + ")");
  if (kind == WrapKind::MacosSeV2) {
    auto se = create_se_v2_key(d, key);
    if (se) return se;
    log::warn(kLogTarget, "[keychain] SE-v2 self-test failed ({}), fallback to plain-v2", se.error().message());
  }
  return WrappedKey{1, "plain-v2", to_hex(key)};
}

Res<std::string> unwrap_plain(const WrappedKey& w) {
  auto bytes = hex_decode(w.blob);
  if (!bytes) return fail(KeychainError::BadKey, "plain unwrap hex decode: " + bytes.error());
  KeyBytes kb{std::move(*bytes)};
  if (kb.b.size() != 32)
    return fail(KeychainError::BadKey, "plain unwrap: invalid key length (" + std::to_string(kb.b.size()) + ")");
  return to_hex(kb.b);
}

Res<std::string> get_or_create_db_key(const Deps& d) {
  if (auto k = cached_key(d)) return std::move(*k);

  // One writer at a time: two first calls must not each create a key.
  std::lock_guard lock(d.state->record_mu);
  if (auto k = cached_key(d)) return std::move(*k);

  // A record that cannot be read is an error: creating a key here would replace the stored one.
  auto loaded = load_record(d);
  if (!loaded) return unexpected(std::move(loaded).error());
  Secrets rec = std::move(*loaded);
  const WrapKind target = target_wrap_kind(d);

  std::string key;
  if (!rec.db_key_wrapped) {
    KeyBytes kb{std::vector<uint8_t>(32)};
    if (RAND_bytes(kb.b.data(), 32) != 1) return fail(KeychainError::WrapFailed, "secure random source failed");
    auto wrapped = wrap_with(d, target, kb.b);
    if (!wrapped) return unexpected(std::move(wrapped).error());
    log::info(kLogTarget, "[keychain] db_key created in format {}", wrapped->wrap);
    rec.db_key_wrapped = std::move(*wrapped);
    if (auto w = write_record(d, rec); !w)
      return unexpected(save_failure(std::move(w.error()), "keychain: failed to save db_key_wrapped"));
    key = to_hex(kb.b);
  } else {
    const WrappedKey stored = *rec.db_key_wrapped;
    const WrapKind kind = WrapKind::from_label(stored.wrap);
    UnwrapResult unwrapped = unwrap_failed(KeychainError::UnknownWrap, "");
    switch (kind) {
      case WrapKind::MacosSoftV1:
      case WrapKind::MacosSeV1:
      case WrapKind::MacosSeV2: unwrapped = unwrap_macos(d, stored); break;
      case WrapKind::PlainV1:
      case WrapKind::PlainV2: {
        auto p = unwrap_plain(stored);
        unwrapped = p ? UnwrapResult(std::move(*p))
                      : UnwrapResult(unexpected(UnwrapFailure{std::move(p).error(), false}));
        break;
      }
      default: return fail(KeychainError::UnknownWrap, "unknown wrapping type: " + stored.wrap);
    }
    if (!unwrapped) {
      UnwrapFailure f = std::move(unwrapped).error();
      if (f.acl_denied && kind.rank() == 1) {
        log::warn(kLogTarget, "[keychain] legacy {} ACL denied — resetting db_key_wrapped, DB will be recreated",
                  stored.wrap);
        rec.db_key_wrapped.reset();
        (void)write_record(d, rec);
        delete_orphan_ec_keys(d, kind);
        LegacyAclDenied denied{stored.wrap};
        std::string text = denied.display();
        return fail(std::move(denied), std::move(text));
      }
      if (f.acl_denied)
        return fail(KeychainError::AclDenied,
                    "ACL denied for db_key wrap='" + stored.wrap + "'; DB not reset (current format)");
      return unexpected(std::move(f.error));
    }
    key = std::move(*unwrapped);

    // Only a 32-byte key opens the databases; anything else is refused rather than handed out.
    auto bytes_r = decode_key_bytes(key);
    if (!bytes_r) return unexpected(std::move(bytes_r).error());
    KeyBytes kb{std::move(*bytes_r)};

    if (kind.rank() < target.rank()) {
      auto rewrapped = wrap_with(d, target, kb.b);
      if (!rewrapped) {
        log::warn(kLogTarget, "[keychain] auto-upgrade: wrap_with({}) failed: {} — staying on {}", target.debug_name(),
                  rewrapped.error().message(), stored.wrap);
      } else if (rewrapped->wrap != stored.wrap) {
        log::info(kLogTarget, "[keychain] db_key auto-upgrade: {} → {}", stored.wrap, rewrapped->wrap);
        rec.db_key_wrapped = std::move(*rewrapped);
        if (write_record(d, rec))
          delete_orphan_ec_keys(d, kind);
        else
          log::warn(kLogTarget, "[keychain] auto-upgrade: failed to save new db_key_wrapped");
      }
    }
  }

  store_cached_key(d, key);
  return key;
}

}  // namespace app_lib::keychain
