#pragma once
// The record of the old plain secrets file `secrets.json` in the data folder. Read once, by the
// start-up consolidation of the secret record, and then emptied to "{}".
#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"

namespace app_lib::secrets {

struct Secrets {
  std::optional<std::string> llm_api_key;
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<int64_t> token_expires_at;

  bool empty() const { return !llm_api_key && !access_token && !refresh_token && !token_expires_at; }
  bool operator==(const Secrets&) const = default;
};

// Object form: every member may be missing or null. Array form: all four values, in this order.
// Absent members are left out when written, so the emptied file reads "{}".
constexpr auto json_record(Secrets*) {
  using json::field;
  return json::record<Secrets>("Secrets", field("llm_api_key", &Secrets::llm_api_key).skip_if_none(),
                               field("access_token", &Secrets::access_token).skip_if_none(),
                               field("refresh_token", &Secrets::refresh_token).skip_if_none(),
                               field("token_expires_at", &Secrets::token_expires_at).skip_if_none());
}

}  // namespace app_lib::secrets

namespace app_lib::json {
Res<secrets::Secrets> parse_secrets(std::string_view text);
}  // namespace app_lib::json
