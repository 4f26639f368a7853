#include "records/stored_text.h"

#include <archive.h>
#include <archive_entry.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <memory>

namespace app_lib::stored_text {

namespace {

// What unpacking may give back: far above a screen's text, so a damaged or hostile frame cannot
// make a reader allocate without bound.
constexpr size_t kMaxUnpacked = size_t{16} << 20;
// A gzip member of deflated data.
constexpr std::array<unsigned char, 3> kGzipMagic{0x1F, 0x8B, 0x08};

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

la_ssize_t append_out(archive*, void* out, const void* buf, size_t len) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buf), len);
  return static_cast<la_ssize_t>(len);
}

bool is_frame(std::string_view bytes) {
  return bytes.size() > kGzipMagic.size() &&
         std::equal(kGzipMagic.begin(), kGzipMagic.end(), reinterpret_cast<const unsigned char*>(bytes.data()));
}

// The last frame a connection unpacked and its text: a search shows a hit's text and its snippet,
// and both read the same frame one after the other.
struct LastUnpacked {
  std::string frame, text;
};

void sql_records_text(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 1 || sqlite3_value_type(argv[0]) != SQLITE_BLOB) {
    if (argc == 1) sqlite3_result_value(ctx, argv[0]);
    return;
  }
  const auto* p = static_cast<const char*>(sqlite3_value_blob(argv[0]));
  const std::string_view bytes(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0])));
  auto* last = static_cast<LastUnpacked*>(sqlite3_user_data(ctx));
  if (bytes != last->frame) {
    auto text = unpack(bytes);
    if (!text) {  // not a frame: the bytes as they are, so an index entry made from them is found again
      sqlite3_result_text64(ctx, bytes.data(), bytes.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      return;
    }
    last->frame.assign(bytes);
    last->text = std::move(*text);
  }
  sqlite3_result_text64(ctx, last->text.data(), last->text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

std::optional<std::string> pack(std::string_view text) {
  std::unique_ptr<archive, WriteFree> a(archive_write_new());
  std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  if (!a || !entry) return std::nullopt;
  std::string out;
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(text.size()));
  // Unblocked: the frame alone, not padded to a tape block.
  if (archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK || archive_write_set_format_raw(a.get()) != ARCHIVE_OK ||
      archive_write_set_bytes_per_block(a.get(), 0) != ARCHIVE_OK ||
      archive_write_open2(a.get(), &out, nullptr, append_out, nullptr, nullptr) != ARCHIVE_OK ||
      archive_write_header(a.get(), entry.get()) != ARCHIVE_OK)
    return std::nullopt;
  if (!text.empty() && archive_write_data(a.get(), text.data(), text.size()) != static_cast<la_ssize_t>(text.size()))
    return std::nullopt;
  if (archive_write_close(a.get()) != ARCHIVE_OK || !is_frame(out) || out.size() >= text.size()) return std::nullopt;
  return out;
}

std::optional<std::string> unpack(std::string_view bytes) {
  if (!is_frame(bytes)) return std::nullopt;
  std::unique_ptr<archive, ReadFree> a(archive_read_new());
  if (!a) return std::nullopt;
  archive_entry* entry = nullptr;
  if (archive_read_support_filter_gzip(a.get()) != ARCHIVE_OK ||
      archive_read_support_format_raw(a.get()) != ARCHIVE_OK ||
      archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK ||
      archive_read_next_header(a.get(), &entry) != ARCHIVE_OK || archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP)
    return std::nullopt;
  std::string out;
  char buf[16384];
  for (;;) {
    const la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > kMaxUnpacked) return std::nullopt;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Res<void> register_records_text(sqlite::Connection& conn) {
  // SQLite owns the state from here, also when the call fails.
  const int rc = sqlite3_create_function_v2(
      conn.handle(), "records_text", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, new LastUnpacked,
      sql_records_text, nullptr, nullptr, [](void* p) { delete static_cast<LastUnpacked*>(p); });
  if (rc != SQLITE_OK) return fail(std::string("register records_text: ") + sqlite3_errstr(rc));
  return {};
}

}  // namespace app_lib::stored_text
