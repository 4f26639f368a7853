#include "analytics/daily_image/daily_image.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "account/db_key_source.h"
#include "analytics/db/analytics_db.h"
#include "analytics/db/hourly.h"
#include "analytics/db/narrative.h"
#include "base/cancel.h"
#include "base/file_io.h"
#include "base/local_time.h"
#include "base/logging.h"
#include "base/text_util.h"
#include "http/http_client.h"
#include "sqlite/blob_io.h"
#include "sqlite/savepoint.h"

namespace app_lib::daily_image {

namespace {

namespace fs = std::filesystem;
using Kind = BackendError::Kind;
using O = client::StatusOutcome::Kind;
using GenResult = Result<DailyImage, GenerateError>;

constexpr std::string_view kTarget = kLogTarget;
constexpr std::chrono::seconds kPollInterval{2};
constexpr int kMaxTransients = 10;
constexpr int kMaxRecoveryTransients = 3;

Unexpected<GenerateError> local_error(std::string message) {
  return Unexpected<GenerateError>{GenerateError{true, std::move(message), {}}};
}
Unexpected<GenerateError> backend_error(BackendError e) {
  return Unexpected<GenerateError>{GenerateError{false, {}, std::move(e)}};
}

const sqlite::KeySource& keys_of(const Deps& d) { return d.keys ? *d.keys : db_key::default_source(); }
Clock& clock_of(const Deps& d) { return d.account.clock(); }

std::string base_url(const Deps& d) {
  std::string base = d.backend_url ? d.backend_url() : auth::backend_url();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// Waits one poll interval on the context's clock; quitting ends the job at once.
void pause(const Deps& d) {
  if (!clock_of(d).sleep_for(kPollInterval, d.account.net.cancel)) throw TaskCancelled();
}

sqlite::Blob blob_of(const std::vector<std::uint8_t>& bytes) { return {bytes.data(), bytes.size()}; }

}  // namespace

bool is_valid_day(std::string_view day) { return local_time::parse_day(day).has_value(); }

std::string today_local(const Clock& clock) { return local_time::day(clock.unix_seconds()); }

namespace local_db {
Res<std::optional<DailyImageRow>> load_row(sqlite::Connection& conn, std::string_view day) {
  auto st = conn.prepare("SELECT date, image_path, generated_at, status, image_blob FROM daily_images WHERE date = ?1");
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind_all(day); !b) return sqlite::fail_db(std::move(b));
  auto row = st->step();
  if (!row) return sqlite::fail_db(std::move(row));
  if (!*row) return std::optional<DailyImageRow>{};
  DailyImageRow r;
  r.date = st->column_text(0);
  r.image_path = st->column_text(1);
  r.generated_at = st->column_int64(2);
  r.status = st->column_text(3);
  if (!st->is_null(4)) r.image_blob = st->column_blob(4);
  return std::optional<DailyImageRow>{std::move(r)};
}
}  // namespace local_db

Res<std::optional<DailyImage>> get_local(const Deps& deps, std::string_view day) {
  if (!is_valid_day(day)) return std::optional<DailyImage>{};
  auto conn = analytics_db::open_db(deps.data_dir, keys_of(deps));
  if (!conn) return unexpected(std::move(conn).error());
  auto row = local_db::load_row(*conn, day);
  if (!row) return unexpected(std::move(row).error());
  if (!*row) return std::optional<DailyImage>{};
  const auto& r = **row;
  DailyImage out{r.date, r.image_path, r.generated_at, r.status};
  if (r.status != "ok") return std::optional<DailyImage>{out};
  std::error_code ec;
  if (!r.image_path.empty() && fs::exists(fs::path(r.image_path), ec)) return std::optional<DailyImage>{out};
  if (r.image_blob && !r.image_blob->empty()) return std::optional<DailyImage>{out};
  return std::optional<DailyImage>{};
}

Res<std::optional<std::vector<std::uint8_t>>> read_blob(const Deps& deps, std::string_view day) {
  using Out = std::optional<std::vector<std::uint8_t>>;
  if (!is_valid_day(day)) return Out{};
  auto conn = analytics_db::open_db(deps.data_dir, keys_of(deps));
  if (!conn) return unexpected(std::move(conn).error());
  auto row = local_db::load_row(*conn, day);
  if (!row) return unexpected(std::move(row).error());
  if (!*row || !(*row)->image_blob || (*row)->image_blob->empty()) return Out{};
  return Out{std::move(*(*row)->image_blob)};
}

GenResult persist_image(const Deps& deps, std::string_view day, const std::vector<std::uint8_t>& png) {
  if (!is_valid_day(day)) return local_error(fmt::format("invalid date: {}", text_util::debug_quoted(day)));
  const std::int64_t generated_at = clock_of(deps).unix_seconds();
  auto conn = analytics_db::open_db(deps.data_dir, keys_of(deps));
  if (!conn) {
    log::error(kTarget, "[daily_image] {}: open_db failed: {}", day, conn.error().to_string());
    return local_error(conn.error().to_string());
  }
  const fs::path folder = deps.data_dir / "daily_images";
  const fs::path file = folder / fmt::format("{}.png", day);
  std::string image_path;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    log::warn(kTarget, "[daily_image] {}: create_dir_all {} failed ({}); falling back to blob-only", day,
              folder.string(), ec.message());
  } else if (auto w = file_io::replace_atomic(file,
                                              std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
             !w) {
    log::warn(kTarget, "[daily_image] {}: fs::write {} failed ({}); falling back to blob-only", day, file.string(),
              w.error().to_string());
  } else {
    image_path = file.string();
  }
  // The row with room for the picture, then the picture written into that room, as one
  // transaction: the engine makes no copy of the bytes (a bound copy and a record of megabytes).
  // Its pages stay in the cache until the commit: spilled early, each would be encrypted and
  // written twice (once as zeros).
  if (auto r = conn->exec("PRAGMA cache_spill = OFF"); !r)
    log::warn(kTarget, "[daily_image] {}: cache_spill: {}", day, r.error().message);
  auto saved = sqlite::in_write_transaction(*conn, "save_daily_image", [&]() -> Res<void> {
    auto st = conn->prepare(
        "INSERT INTO daily_images (date, image_path, generated_at, status, image_blob) "
        "VALUES (?1, ?2, ?3, 'ok', ?4) ON CONFLICT(date) DO UPDATE SET "
        "image_path = excluded.image_path, generated_at = excluded.generated_at, "
        "image_blob = excluded.image_blob, status = 'ok'");
    if (!st) return sqlite::fail_db(std::move(st));
    sqlite::DbResult<void> bound = st->bind(1, day);
    if (bound) bound = st->bind(2, image_path);
    if (bound) bound = st->bind(3, generated_at);
    if (bound) bound = sqlite::bind_zeroblob(*st, 4, png.size());
    if (!bound) return sqlite::fail_db(std::move(bound));
    if (auto r = st->run(); !r) return sqlite::fail_db(std::move(r));
    auto rowid = sqlite::query_int64(*conn, "SELECT rowid FROM daily_images WHERE date = ?1", day);
    if (!rowid) return sqlite::fail_db(std::move(rowid));
    if (!*rowid) return fail("the saved row is missing");
    if (auto w = sqlite::write_blob(*conn, "daily_images", "image_blob", **rowid, blob_of(png)); !w)
      return sqlite::fail_db(std::move(w));
    return {};
  });
  if (!saved) {
    log::error(kTarget, "[daily_image] {}: local_db::save failed: {}", day, saved.error().to_string());
    return local_error(saved.error().to_string());
  }
  log::info(kTarget, "[daily_image] {}: saved ({} bytes, file={}, blob=yes)", day, png.size(),
            image_path.empty() ? "no" : "yes");
  return DailyImage{std::string(day), image_path, generated_at, "ok"};
}

void write_tombstone(const Deps& deps, std::string_view day, std::int64_t generated_at) {
  if (!is_valid_day(day)) return;
  auto conn = analytics_db::open_db(deps.data_dir, keys_of(deps));
  if (!conn) {
    log::error(kTarget, "[daily_image] {}: open_db for tombstone failed: {}", day, conn.error().to_string());
    return;
  }
  auto saved = sqlite::execute(
      *conn,
      "INSERT INTO daily_images (date, image_path, generated_at, status, image_blob) "
      "VALUES (?1, '', ?2, 'lost', NULL) ON CONFLICT(date) DO UPDATE SET "
      "image_path = '', generated_at = excluded.generated_at, status = 'lost', image_blob = NULL",
      day, generated_at);
  if (!saved) log::error(kTarget, "[daily_image] {}: save_lost failed: {}", day, saved.error().message);
}

namespace {

// Digits at text[at..at+n), as a number.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t n) {
  if (at + n > text.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

}  // namespace

std::optional<std::int64_t> parse_iso_timestamp(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS, then an optional fraction, then (RFC 3339) Z or ±HH:MM, or nothing (UTC).
  auto y = digits(t, 0, 4), mo = digits(t, 5, 2), d = digits(t, 8, 2), h = digits(t, 11, 2), mi = digits(t, 14, 2),
       s = digits(t, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s || t[4] != '-' || t[7] != '-' || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(*y), std::chrono::month(unsigned(*mo)),
                                        std::chrono::day(unsigned(*d))};
  if (!ymd.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  std::size_t at = 19;
  if (at < t.size() && t[at] == '.') {
    std::size_t n = 0;
    while (at + 1 + n < t.size() && t[at + 1 + n] >= '0' && t[at + 1 + n] <= '9') ++n;
    if (n == 0) return std::nullopt;
    at += 1 + n;
  }
  std::int64_t offset = 0;
  const std::string_view zone = t.substr(at);
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    auto oh = digits(zone, 1, 2), om = digits(zone, 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    offset = (zone[0] == '-' ? -1 : 1) * (std::int64_t(*oh) * 3600 + std::int64_t(*om) * 60);
  } else if (!zone.empty() || t[10] != 'T') {
    return std::nullopt;  // the form without an offset is written with a T only
  }
  const std::int64_t days = std::chrono::sys_days(ymd).time_since_epoch().count();
  return days * 86400 + std::int64_t(*h) * 3600 + std::int64_t(*mi) * 60 + std::int64_t(std::min(*s, 59)) - offset;
}

std::string rfc3339_utc(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (!gmtime_r(&t, &tm) || tm.tm_year + 1900 > 9999 || tm.tm_year + 1900 < 0) return {};
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return buf;
}

namespace payload {

Res<std::string> build(const Deps& deps, std::string_view day) {
  auto conn = analytics_db::open_db(deps.data_dir, keys_of(deps));
  if (!conn) return unexpected(std::move(conn).error());
  auto summary = analytics_db::load_daily_summary(*conn, day);
  if (!summary) return unexpected(std::move(summary).error());
  if (!*summary) return fail(fmt::format("daily_summary for {} is not computed yet", day));
  const auto& archetype_text = (*summary)->archetype_json;
  if (!archetype_text || archetype_text->empty() || *archetype_text == "null") return fail("archetype_json is empty");
  auto archetype = json::parse_value(*archetype_text);
  if (!archetype) return fail(fmt::format("archetype_json invalid: {}", archetype.error().text()));
  const json::Value* title = archetype->find("title");
  if (!title || !title->is_string() || text_util::trim_unicode(title->get_string()).empty())
    return fail("archetype.title is empty");
  const json::Value* description = archetype->find("description");
  json::Array tags;
  if (const json::Value* t = archetype->find("tags"); t && t->is_array())
    for (const auto& e : t->get_array())
      if (e.is_string()) tags.push_back(e);
  auto bullets = json::from_text<std::vector<std::string>>((*summary)->bullets_json);
  auto anchors = analytics_db::load_anchors_for_date(*conn, day);
  if (!anchors) return unexpected(std::move(anchors).error());
  if (anchors->empty()) return fail(fmt::format("hourly_anchors for {} is empty", day));

  // Members in the body's declared order.
  json::Writer w(false);
  w.begin_object();
  w.key("date"), w.write_string(day);
  w.key("archetype"), w.begin_object();
  w.key("title"), w.write_string(title->get_string());
  w.key("tags"), w.write_value(json::Value(std::move(tags)));
  w.key("description"), w.write_string(description && description->is_string() ? description->get_string() : "");
  w.end_object();
  w.key("bullets"), w.begin_array();
  if (bullets)
    for (const auto& b : *bullets) w.write_string(b);
  w.end_array();
  w.key("hourly_anchors"), w.begin_array();
  for (const auto& a : *anchors) {
    w.begin_object();
    w.key("hour"), w.write_u64(a.hour);
    w.key("activity_label"), w.write_string(a.activity_label);
    w.key("activity_summary"), w.write_string(a.activity_summary);
    w.key("duration_min"), w.write_f64(a.duration_min);
    w.key("top_app"), w.write_string(a.top_app);
    w.key("top_app_category"), w.write_string(a.top_app_category);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

}  // namespace payload

std::optional<DailyImage> recover_today(const Deps& deps, std::string_view day) {
  if (!is_valid_day(day)) return std::nullopt;
  const std::string url = client::today_url(base_url(deps), day);
  auto token = auth::require_access_token(deps.account);
  auto gave_up = [&](const std::string& why) {
    log::warn(kTarget, "[daily_image] {}: recovery GET failed: {}", day, why);
    return std::nullopt;
  };
  if (!token) return gave_up(BackendError{Kind::NotAuthenticated, token.error()}.display());
  bool refreshed = false;
  int transients = 0;
  for (;;) {
    auto out = client::fetch_status(deps.account, url, *token);
    switch (out.kind) {
      case O::Done: {
        auto saved = persist_image(deps, day, out.png);
        if (!saved) {
          log::warn(kTarget, "[daily_image] {}: recovery persist failed: {}", day, saved.error().display());
          return std::nullopt;
        }
        log::info(kTarget, "[daily_image] {}: recovered already-generated image via GET /today ({} bytes)", day,
                  out.png.size());
        return std::move(*saved);
      }
      case O::Pending:
      case O::Gone: return std::nullopt;
      case O::Unauthorized: {
        if (refreshed) return std::nullopt;
        refreshed = true;
        token = auth::require_access_token(deps.account);
        if (!token) return gave_up(BackendError{Kind::NotAuthenticated, token.error()}.display());
        continue;
      }
      case O::Transient:
        if (++transients <= kMaxRecoveryTransients) {
          pause(deps);
          continue;
        }
        log::warn(kClientLogTarget, "[daily_image] {}: recovery GET gave up after transients: {}", day, out.text);
        return std::nullopt;
      case O::Failed: return gave_up(out.error.display());
    }
  }
}

namespace {

// Steps 3 to 6: submit and poll until the PNG arrives.
Result<std::vector<std::uint8_t>, BackendError> submit_and_poll(const Deps& deps, std::string_view day,
                                                                const std::string& body) {
  const std::string base = base_url(deps);
  const std::string submit = client::submit_url(base);
  if (auto safe = http::check_credential_url(submit); !safe)
    return unexpected(BackendError{
        Kind::Network, fmt::format("refusing to send the access token to this address: {}", safe.error().message)});
  auto token = auth::require_access_token(deps.account);
  if (!token) return unexpected(BackendError{Kind::NotAuthenticated, token.error()});
  http::Request req;
  req.method = "POST";
  req.url = submit;
  req.body = body;
  req.headers.push_back({"Authorization", "Bearer " + *token});
  req.headers.push_back({"Content-Type", "application/json"});
  req.timeout = client::kRequestTimeout;
  req.connect_timeout = std::min(req.connect_timeout, std::chrono::milliseconds(client::kRequestTimeout));
  auto reply = deps.account.net.client().send(req, deps.account.net.cancel);
  if (!reply) {
    if (reply.error().kind == http::ErrorKind::Cancelled) throw TaskCancelled();
    return unexpected(BackendError{Kind::Network, reply.error().message});
  }
  if (reply->status != 202) return unexpected(client::map_error(reply->status, reply->text()));

  const std::string url = client::today_url(base, day);
  Clock& clock = clock_of(deps);
  const Clock::Instant start = clock.now();
  token = auth::require_access_token(deps.account);
  if (!token) return unexpected(BackendError{Kind::NotAuthenticated, token.error()});
  int transients = 0;
  bool refused_once = false;  // the previous answer was a 401
  for (;;) {
    if (clock.now() - start > deps.max_wait)
      return unexpected(BackendError{Kind::Timeout, fmt::format("no result after {}s", deps.max_wait.count())});
    auto out = client::fetch_status(deps.account, url, *token);
    if (out.kind != O::Unauthorized) refused_once = false;
    switch (out.kind) {
      case O::Pending:
        transients = 0;
        pause(deps);
        continue;
      case O::Done: return std::move(out.png);
      case O::Gone: return unexpected(BackendError{Kind::Unexpected, "job result no longer available", 410});
      case O::Unauthorized: {
        // The stored token is handed back unchanged while it has time left: a refused one is
        // renewed once, and a renewed one refused again ends the job.
        if (refused_once)
          return unexpected(BackendError{Kind::NotAuthenticated, "the status endpoint refused the renewed token"});
        refused_once = true;
        auto renewed = auth::refresh_access_token(deps.account);
        if (!renewed) return unexpected(BackendError{Kind::NotAuthenticated, renewed.error().display()});
        token = renewed->access_token;
        transients = 0;
        pause(deps);
        continue;
      }
      case O::Transient:
        if (++transients <= kMaxTransients) {
          log::warn(kClientLogTarget, "[daily_image] {}: poll transient ({}/{}): {}", day, transients, kMaxTransients,
                    out.text);
          pause(deps);
          continue;
        }
        return unexpected(BackendError{
            Kind::Network, fmt::format("{} consecutive bad responses while polling; last: {}", transients, out.text)});
      case O::Failed: return unexpected(std::move(out.error));
    }
  }
}

}  // namespace

GenResult generate(const Deps& deps, std::string_view day) {
  if (!is_valid_day(day)) return local_error(fmt::format("invalid date: {}", text_util::debug_quoted(day)));
  auto stored = get_local(deps, day);
  if (!stored) return local_error(stored.error().to_string());
  if (*stored) {
    if ((*stored)->status != "lost") return std::move(**stored);
    if (auto r = recover_today(deps, day)) return std::move(*r);
    return backend_error({Kind::AlreadyGeneratedToday, rfc3339_utc((*stored)->generated_at)});
  }
  auto body = payload::build(deps, day);
  if (!body) {
    log::error(kTarget, "[daily_image] {}: payload::build failed: {}", day, body.error().to_string());
    return local_error(body.error().to_string());
  }
  auto png = submit_and_poll(deps, day, *body);
  if (png) return persist_image(deps, day, *png);
  BackendError e = std::move(png).error();
  if (e.kind == Kind::AlreadyGeneratedToday) {
    if (auto r = recover_today(deps, day)) return std::move(*r);
    log::warn(kTarget, "[daily_image] {}: already_generated_today and nothing to recover \u2014 writing tombstone",
              day);
    write_tombstone(deps, day, parse_iso_timestamp(e.text).value_or(clock_of(deps).unix_seconds()));
    return backend_error(std::move(e));
  }
  log::warn(kTarget, "[daily_image] {}: backend fetch failed: {}", day, e.display());
  return backend_error(std::move(e));
}

}  // namespace app_lib::daily_image
