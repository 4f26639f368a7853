#pragma once
// The day's picture: the backend draws it as a job (submit, then poll the day's status until the
// PNG is ready); the PNG is kept as a file under <data>/daily_images/ and as a blob in
// analytics.db. When the backend says the day was already drawn, the picture is fetched through
// the status endpoint, and when that finds nothing a tombstone row keeps the day from retrying.
//
// Every operation takes the day as "YYYY-MM-DD" and checks it is a real date before it names a
// file or an address with it. Waits run on the context's clock and end at once when its token is
// cancelled (TaskCancelled), writing nothing.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/auth.h"
#include "base/error.h"
#include "base/result.h"
#include "json/json.h"
#include "sqlite/key_source.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::daily_image {

inline constexpr std::string_view kLogTarget = "app_lib::daily_image";
inline constexpr std::string_view kClientLogTarget = "app_lib::daily_image::client";

// The stored picture record handed to callers, without the bytes.
struct DailyImage {
  std::string date;
  std::string image_path;  // empty: only the blob holds the picture (and in tombstones)
  std::int64_t generated_at = 0;
  std::string status;  // "ok" or "lost"
  bool operator==(const DailyImage&) const = default;
};
constexpr auto json_record(DailyImage*) {
  using json::field;
  return json::record<DailyImage>(
      "DailyImageInfo", field("date", &DailyImage::date), field("image_path", &DailyImage::image_path),
      field("generated_at", &DailyImage::generated_at), field("status", &DailyImage::status));
}

struct BackendError {
  enum class Kind {
    NotAuthenticated,
    AlreadyGeneratedToday,
    ProviderError,
    ProviderNotConfigured,
    Network,
    Timeout,
    Unexpected
  };
  Kind kind = Kind::Unexpected;
  std::string text;          // the carried text (the body for Unexpected)
  std::uint16_t status = 0;  // Unexpected only
  std::string display() const;
  bool operator==(const BackendError&) const = default;
};

struct GenerateError {
  bool local = true;
  std::string message;   // Local
  BackendError backend;  // Backend
  // "local: {}" or "backend: {}".
  std::string display() const;
};

// What the operations work on: the data folder, the database key, and the account context (secret
// record, HTTP client, clock of every wait and timestamp, cancellation).
struct Deps {
  std::filesystem::path data_dir;
  const sqlite::KeySource* keys = nullptr;  // null: the keyring's
  auth::Context account{};
  // The backend's base address; empty: auth::backend_url().
  std::function<std::string()> backend_url;
  // How long the job's status is polled before it ends as a timeout.
  std::chrono::seconds max_wait{1800};
};

// A real calendar day written "YYYY-MM-DD".
bool is_valid_day(std::string_view day);
// The local date of the clock's now.
std::string today_local(const Clock& clock = system_clock());

// The stored record when the day has a usable picture or a tombstone; none for no row, an "ok" row
// with neither file nor blob, and a day that is not a date.
Res<std::optional<DailyImage>> get_local(const Deps& deps, std::string_view day);
// The stored PNG bytes; none without a row, a blob, or a valid day.
Res<std::optional<std::vector<std::uint8_t>>> read_blob(const Deps& deps, std::string_view day);
Result<DailyImage, GenerateError> persist_image(const Deps& deps, std::string_view day,
                                                const std::vector<std::uint8_t>& png);
void write_tombstone(const Deps& deps, std::string_view day, std::int64_t generated_at);
// RFC 3339 with an offset, else "%Y-%m-%dT%H:%M:%S[.f]" read as UTC.
std::optional<std::int64_t> parse_iso_timestamp(std::string_view text);
// "YYYY-MM-DDTHH:MM:SS+00:00"; empty when out of range.
std::string rfc3339_utc(std::int64_t unix_seconds);

// The whole job for one day: a stored row answers at once; a tombstone is tried through the
// status endpoint once more; otherwise submit and poll (at most `max_wait`) and store the picture.
Result<DailyImage, GenerateError> generate(const Deps& deps, std::string_view day);
// Fetches an already drawn picture through the status endpoint and stores it; none on any problem.
std::optional<DailyImage> recover_today(const Deps& deps, std::string_view day);

namespace payload {
// The compact JSON request body of the day (summary archetype and bullets, the day's anchors).
Res<std::string> build(const Deps& deps, std::string_view day);
}  // namespace payload

namespace local_db {
struct DailyImageRow {
  std::string date;
  std::string image_path;
  std::int64_t generated_at = 0;
  std::string status;
  std::optional<std::vector<std::uint8_t>> image_blob;
};
Res<std::optional<DailyImageRow>> load_row(sqlite::Connection& conn, std::string_view day);
}  // namespace local_db

namespace client {

inline constexpr std::chrono::seconds kRequestTimeout{15};

struct StatusOutcome {
  enum class Kind { Pending, Done, Gone, Unauthorized, Transient, Failed };
  Kind kind = Kind::Pending;
  std::vector<std::uint8_t> png;  // Done
  std::string text;               // Transient
  BackendError error;             // Failed
};

std::string submit_url(std::string_view base);
std::string today_url(std::string_view base, std::string_view day);
// One status request; a cancelled token throws TaskCancelled.
StatusOutcome fetch_status(const auth::Context& ctx, const std::string& url, const std::string& token);
BackendError map_error(std::uint16_t status, std::string_view body);
BackendError failed_to_backend_error(std::string_view code, std::string_view message);

}  // namespace client

}  // namespace app_lib::daily_image
