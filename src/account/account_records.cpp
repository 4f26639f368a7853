// JSON entry points of the account and secret records.
#include "account/auth.h"
#include "account/keychain.h"
#include "account/legacy_secrets.h"

namespace app_lib {

void keychain::WrappedKey::write_json(json::Writer& w) const { json::Codec<WrappedKey>::write(w, *this); }

void auth::UserInfo::write_json(json::Writer& w) const { json::Codec<UserInfo>::write(w, *this); }

namespace json {

Res<keychain::Secrets> parse_keychain_secrets(std::string_view text) { return from_text<keychain::Secrets>(text); }

std::string to_text_keychain_secrets(const keychain::Secrets& secrets) { return to_text(secrets); }

Res<secrets::Secrets> parse_secrets(std::string_view text) { return from_text<secrets::Secrets>(text); }

Res<auth::UserInfo> parse_bytes_user_info(std::span<const std::uint8_t> bytes) {
  return from_bytes<auth::UserInfo>(bytes);
}
Res<auth::UserInfo> parse_bytes_user_info(std::string_view bytes) { return from_text<auth::UserInfo>(bytes); }

std::string to_text_user_info(const auth::UserInfo& user) { return to_text(user); }

}  // namespace json
}  // namespace app_lib
