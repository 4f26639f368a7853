#pragma once
// The signed-in user as the backend's account reply describes them.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "json/json.h"

namespace app_lib::auth {

struct UserInfo {
  std::string id;
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> picture_url;
  std::optional<std::string> created_at;  // as the backend writes it, never interpreted
  std::optional<int64_t> expires_in;      // seconds the access token has left

  bool operator==(const UserInfo&) const = default;
  // Compact object; absent name, picture_url and created_at are written as null, an absent
  // expires_in is left out.
  void write_json(json::Writer& w) const;
};

constexpr auto json_record(UserInfo*) {
  using json::field;
  return json::record<UserInfo>("UserInfo", field("id", &UserInfo::id),
                                field("email", &UserInfo::email), field("name", &UserInfo::name),
                                field("picture_url", &UserInfo::picture_url),
                                field("created_at", &UserInfo::created_at),
                                field("expires_in", &UserInfo::expires_in).skip_if_none());
}

}  // namespace app_lib::auth

namespace app_lib::json {
// The body of the backend's account reply.
Res<auth::UserInfo> parse_bytes_user_info(std::span<const std::uint8_t> bytes);
Res<auth::UserInfo> parse_bytes_user_info(std::string_view bytes);
std::string to_text_user_info(const auth::UserInfo& user);
}  // namespace app_lib::json
