#include "models/archive_fetch.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "base/file_io.h"
#include "base/logging.h"
#include "settings/settings_file.h"

namespace app_lib::archive_fetch {
namespace fs = std::filesystem;

namespace {

// Incremental SHA-256 over the bytes as they arrive.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) panic("SHA-256 is not available");
  }
  void update(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_.get(), md, &n);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (unsigned i = 0; i < n; ++i) {
      out += kHex[md[i] >> 4];
      out += kHex[md[i] & 15];
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

// The partial file behind one write buffer: the chunks are gathered and written in large pieces.
class PartWriter {
 public:
  Res<void> open(const fs::path& path) {
    auto fd = file_io::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!fd) return unexpected(std::move(fd).error());
    fd_ = std::move(*fd);
    buf_.reserve(kWriteBufferBytes);
    return {};
  }
  bool is_open() const { return bool(fd_); }
  Res<void> write(std::string_view bytes) {
    if (buf_.size() + bytes.size() > kWriteBufferBytes) {
      if (auto r = drain(); !r) return r;
    }
    if (bytes.size() >= kWriteBufferBytes) return file_io::write_all(fd_.get(), bytes);
    buf_.append(bytes);
    return {};
  }
  // Writes what is buffered and closes the file.
  Res<void> finish() {
    if (auto r = drain(); !r) return r;
    return fd_.close();
  }

 private:
  Res<void> drain() {
    if (buf_.empty()) return {};
    auto r = file_io::write_all(fd_.get(), buf_);
    buf_.clear();
    return r;
  }
  file_io::UniqueFd fd_;
  std::string buf_;
};

std::uint64_t percent_of(std::uint64_t downloaded, std::uint64_t total) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t scaled = downloaded > kMax / 100 ? kMax : downloaded * 100;
  return scaled / total;
}

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

Unexpected<Error> archive_failure(archive* a) {
  const char* text = archive_error_string(a);
  return fail(text ? text : "unknown archive error");
}

// What one unpacking may write.
struct UnpackLimits {
  std::uint64_t max_bytes = 0;
  std::uint64_t max_entries = kMaxEntries;
};

// Unpacks on the calling thread, which must own its working folder (see `unpack`): the entries'
// paths are taken relative to it, so libarchive's own checks keep them inside.
Res<void> unpack_here(int fd, const fs::path& root, const Texts& texts, const UnpackLimits& limits,
                      const CancellationToken& cancel) {
  if (::chdir(root.c_str()) != 0) return unexpected(file_io::os_error(errno).context("enter " + root.string()));
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return fail("out of memory");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
  if (archive_read_open_fd(in.get(), fd, kReadChunkBytes) != ARCHIVE_OK) return archive_failure(in.get());
  std::uint64_t entries = 0, written = 0;
  for (;;) {
    if (cancel.is_cancelled()) return fail("cancelled");
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return archive_failure(in.get());
    if (++entries > limits.max_entries)
      return fail(fmt::format("more than {} entries in the archive", limits.max_entries));
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = file_io::quoted(raw_name ? raw_name : "");
    // A model is files in folders: links could point anywhere, devices are never wanted.
    const auto kind = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) || (kind != AE_IFREG && kind != AE_IFDIR))
      return fail("unsupported entry kind: " + name);
    rc = archive_write_header(out.get(), entry);
    if (rc == ARCHIVE_FATAL) return archive_failure(out.get());
    if (rc < ARCHIVE_WARN) {
      // Refused (a path leaving the cache root, say): its data is skipped with the next header.
      const char* why = archive_error_string(out.get());
      log::warn(texts.target, "[{}] skipped archive entry {}: {}", texts.tag, name, why ? why : "refused");
      continue;
    }
    if (kind == AE_IFREG) {
      for (;;) {
        if (cancel.is_cancelled()) return fail("cancelled");
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        rc = archive_read_data_block(in.get(), &block, &size, &offset);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) return archive_failure(in.get());
        written += size;
        if (written > limits.max_bytes)
          return fail(fmt::format("the archive unpacks to more than {} bytes", limits.max_bytes));
        if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN) return archive_failure(out.get());
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return archive_failure(out.get());
  }
  if (archive_write_close(out.get()) < ARCHIVE_WARN) return archive_failure(out.get());
  return {};
}

// A working folder is shared by every thread of the process, so the unpacking runs on a thread of
// its own that is given its own (Linux: unshare(CLONE_FS)) and enters the unpacking folder.
Res<void> unpack(int fd, const fs::path& root, const Texts& texts, const UnpackLimits& limits,
                 const CancellationToken& cancel) {
  std::optional<Res<void>> result;
  std::thread worker([&] {
    if (::unshare(CLONE_FS) != 0) {
      result = unexpected(file_io::os_error(errno).context("give the unpacking thread its own working folder"));
      return;
    }
    result = unpack_here(fd, root, texts, limits, cancel);
  });
  worker.join();
  return std::move(*result);
}

// Written data reaches the disk before the folder is moved into place, so a power cut cannot
// leave a complete-looking folder of truncated files.
Res<void> sync_tree(const fs::path& dir) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    auto fd = file_io::open(it->path(), O_RDONLY);
    if (!fd) return unexpected(std::move(fd).error());
    if (::fsync(fd->get()) != 0) return unexpected(file_io::os_error(errno).context("sync " + it->path().string()));
  }
  if (ec) return unexpected(file_io::os_error(ec.value()).context("list " + dir.string()));
  return {};
}

void sync_dir(const fs::path& dir) {
  if (auto fd = file_io::open(dir, O_RDONLY | O_DIRECTORY)) (void)::fsync(fd->get());
}

void remove_leftovers(const fs::path& cache_root, std::string_view dir) {
  std::error_code ec;
  fs::remove(part_path(cache_root, dir), ec);
  fs::remove_all(staging_path(cache_root, dir), ec);
}

// Removes the partial file and the unpacking folder unless the download got through.
struct Leftovers {
  fs::path root;
  std::string dir;
  bool keep = false;
  ~Leftovers() {
    if (!keep) remove_leftovers(root, dir);
  }
};

}  // namespace

ProgressRule::ProgressRule(const Texts& texts, Clock& clock, std::function<void(const Progress&)> report)
    : texts_(texts), clock_(clock), report_(std::move(report)) {}

void ProgressRule::start(std::optional<std::uint64_t> total) {
  total_ = total;
  timer_ = clock_.now();
  report(total ? std::optional<std::uint64_t>(0) : std::nullopt);
}

void ProgressRule::advance(std::uint64_t downloaded) {
  downloaded_ = downloaded;
  if (total_) {
    if (*total_ == 0) return;
    const std::uint64_t pct = percent_of(downloaded, *total_);
    if (texts_.log_every_10_percent && pct >= last_logged_ + 10) {
      log::info(texts_.target, "[{}] downloaded {}%", texts_.tag, pct);
      last_logged_ = pct;
    }
    if (pct > last_reported_) {
      last_reported_ = pct;
      report(pct);
    }
    return;
  }
  const auto now = clock_.now();
  if (now - timer_ >= kUnsizedReportInterval) {
    timer_ = now;
    report(std::nullopt);
  }
}

void ProgressRule::report(std::optional<std::uint64_t> percent) const {
  if (report_) report_(Progress{Phase::Downloading, percent, downloaded_, total_});
}

bool has_required_files(const fs::path& model_dir, const std::vector<std::string>& files) {
  std::error_code ec;
  if (!fs::is_directory(model_dir, ec) || ec) return false;
  for (const auto& name : files) {
    const fs::path p = model_dir / name;
    if (!fs::is_regular_file(p, ec) || ec) return false;
    const auto size = fs::file_size(p, ec);
    if (ec || size == 0) return false;
  }
  return true;
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '"' + names[i] + '"';
  }
  return out + "]";
}

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

fs::path part_path(const fs::path& cache_root, std::string_view dir) {
  return cache_root / (std::string(dir) + ".tgz.part");
}

fs::path staging_path(const fs::path& cache_root, std::string_view dir) {
  return cache_root / (std::string(dir) + ".unpacking");
}

bool has_leftovers(const fs::path& cache_root, std::string_view dir) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(part_path(cache_root, dir), ec)) ||
         fs::exists(fs::symlink_status(staging_path(cache_root, dir), ec));
}

bool remove_interrupted(const fs::path& cache_root, std::string_view dir) {
  if (!has_leftovers(cache_root, dir)) return false;
  std::error_code ec;
  fs::remove_all(cache_root / dir, ec);
  remove_leftovers(cache_root, dir);
  return true;
}

bool is_complete(const fs::path& model_dir, const std::vector<std::string>& files) {
  return has_required_files(model_dir, files) && !has_leftovers(model_dir.parent_path(), model_dir.filename().string());
}

Source configured_source(std::string_view archive, std::uint64_t default_max_bytes) {
  const AppSettings settings = storage::load_settings();
  Source out;
  out.max_bytes = default_max_bytes;
  if (!settings.model_host) return out;
  const auto& host = *settings.model_host;
  if (host.base_url) {
    std::string base = *host.base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (!base.empty()) out.url = base + "/" + std::string(archive);
  }
  if (auto it = host.sha256.find(std::string(archive)); it != host.sha256.end()) out.sha256 = it->second;
  if (auto it = host.max_bytes.find(std::string(archive)); it != host.max_bytes.end() && it->second > 0)
    out.max_bytes = it->second;
  return out;
}

Res<void> check_source(const Source& source, std::string_view archive) {
  // Only verified models load, so nothing is fetched without a digest to check it against.
  if (!is_sha256_hex(source.sha256)) return fail(NotConfigured{}, "no SHA-256 configured for " + std::string(archive));
  if (source.url.empty()) return fail(NotConfigured{}, "no model host configured for " + std::string(archive));
  return {};
}

bool is_not_configured(const Error& e) { return e.find<NotConfigured>() != nullptr; }

namespace {

// The cache root in place, and neither a stale model folder nor an earlier attempt's files in it.
Res<void> clear_the_way(const Job& job) {
  const Texts& t = *job.texts;
  const fs::path model_dir = job.cache_root / job.dir;
  std::error_code ec;
  fs::create_directories(job.cache_root, ec);
  if (ec) return unexpected(file_io::os_error(ec.value()).context(t.create_root));
  if (fs::exists(fs::symlink_status(model_dir, ec))) {
    log::warn(t.target, fmt::runtime(t.removing_stale_log), model_dir.string());
    fs::remove_all(model_dir, ec);
    if (ec) return unexpected(file_io::os_error(ec.value()).context(t.remove_stale));
  }
  remove_leftovers(job.cache_root, job.dir);
  return {};
}

struct Received {
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> announced;  // the reply's length, when it gave one
};

// The archive written to `part` as it arrives, bounded by its limit and checked against its digest.
Res<Received> receive_archive(const Job& job, const Deps& deps, const fs::path& part) {
  const Texts& t = *job.texts;
  const std::string& url = job.source.url;
  const std::uint64_t limit = job.source.max_bytes;
  Sha256 hash;
  PartWriter writer;
  ProgressRule progress(t, deps.net.time(), deps.progress);
  Received got;
  std::optional<Error> open_error, write_error, too_large;
  const auto over_limit = [&](std::uint64_t bytes) {
    return Error(
        fmt::format("the archive is larger than its limit of {} bytes ({} bytes announced or received); "
                    "model_host.max_bytes in the settings raises it",
                    limit, bytes));
  };
  // The partial file and the start report come with the first byte of a successful reply (or its
  // end, for an empty one), so a refused request leaves no partial file behind.
  auto start = [&](std::optional<std::uint64_t> total) -> bool {
    if (total && *total > limit) {
      too_large = over_limit(*total);
      return false;
    }
    if (auto r = writer.open(part); !r) {
      open_error = std::move(r).error();
      return false;
    }
    got.announced = total;
    progress.start(total);
    return true;
  };

  http::Request req;
  req.url = url;
  // No overall limit: a big archive on a slow line may take long, as long as it keeps moving.
  req.timeout = std::chrono::milliseconds(0);
  req.low_speed_bytes = deps.stall_bytes_per_sec;
  req.low_speed_window = deps.stall_window;
  req.receive_buffer_bytes = kReadChunkBytes;
  req.max_reply_bytes = limit > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                                        : static_cast<std::size_t>(limit);
  req.on_body = [&](std::string_view chunk, std::optional<std::uint64_t> total) {
    if (deps.net.cancel.is_cancelled()) return false;
    if (!writer.is_open() && !start(total)) return false;
    hash.update(chunk);
    if (auto r = writer.write(chunk); !r) {
      write_error = std::move(r).error();
      return false;
    }
    got.bytes += chunk.size();
    progress.advance(got.bytes);
    return true;
  };
  auto reply = deps.net.client().send(req, deps.net.cancel);
  if (too_large) return unexpected(std::move(*too_large));
  if (open_error) return unexpected(std::move(*open_error).context("create .part file"));
  if (write_error) return unexpected(std::move(*write_error).context("write .part file"));
  if (!reply) {
    const http::HttpError& e = reply.error();
    if (!e.status) return unexpected(Error(e.message).context("GET " + url));
    if (*e.status < 200 || *e.status > 299)
      return fail(fmt::format("HTTP {} while downloading {}", http::status_line(*e.status), url));
    if (e.kind == http::ErrorKind::TooLarge) return unexpected(over_limit(got.bytes));
    return unexpected(Error(e.message).context("read response body"));
  }
  if (!reply->success())
    return fail(fmt::format("HTTP {} while downloading {}", http::status_line(reply->status), url));
  if (!writer.is_open() && !start(reply->content_length)) {
    if (too_large) return unexpected(std::move(*too_large));
    return unexpected(std::move(*open_error).context("create .part file"));
  }
  if (auto r = writer.finish(); !r) return fail(fmt::format(fmt::runtime(t.flush), r.error().to_string()));

  const std::string digest = hash.hex();
  if (digest != job.source.sha256)
    return fail(fmt::format(fmt::runtime(t.mismatch), job.source.sha256, digest, got.bytes));
  return got;
}

// The verified archive unpacked beside the model folder; only a complete model folder is moved
// into place, last.
Res<void> install_archive(const Job& job, const Deps& deps, const fs::path& part, std::uint64_t downloaded) {
  const Texts& t = *job.texts;
  const fs::path model_dir = job.cache_root / job.dir;
  const std::string extract_context = fmt::format(fmt::runtime(t.extract), job.cache_root.string());
  const fs::path staging = staging_path(job.cache_root, job.dir);
  std::error_code ec;
  fs::create_directory(staging, ec);
  if (ec) return unexpected(file_io::os_error(ec.value()).context(extract_context));
  {
    auto fd = file_io::open(part, O_RDONLY);
    if (!fd) return unexpected(std::move(fd).error().context("open .part for extraction"));
    const UnpackLimits limits{.max_bytes = downloaded * kUnpackFactor + kUnpackSlackBytes};
    if (auto r = unpack(fd->get(), staging, t, limits, deps.net.cancel); !r)
      return unexpected(std::move(r).error().context(extract_context));
  }
  fs::remove(part, ec);

  const fs::path unpacked = staging / job.dir;
  if (!has_required_files(unpacked, job.files))
    return fail(fmt::format(fmt::runtime(t.missing), model_dir.string(), quoted_list(job.files)));
  if (auto r = sync_tree(unpacked); !r) return unexpected(std::move(r).error().context(extract_context));
  fs::rename(unpacked, model_dir, ec);
  if (ec) return unexpected(file_io::os_error(ec.value()).context("move the model into " + model_dir.string()));
  sync_dir(job.cache_root);
  fs::remove_all(staging, ec);
  return {};
}

}  // namespace

Res<void> download_and_extract(const Job& job, const Deps& deps) {
  const Texts& t = *job.texts;
  if (auto ok = check_source(job.source, job.archive); !ok) return ok;
  log::info(t.target, "[{}] downloading {}", t.tag, job.source.url);
  if (auto ok = clear_the_way(job); !ok) return ok;
  // Whatever fails from here on leaves neither the partial file nor the staging folder behind.
  Leftovers leftovers{job.cache_root, job.dir};
  const fs::path part = part_path(job.cache_root, job.dir);
  auto received = receive_archive(job, deps, part);
  if (!received) return unexpected(std::move(received).error());
  if (t.log_verified)
    log::info(t.target, "[{}] downloaded {} bytes, sha256 OK; extracting to {}", t.tag, received->bytes,
              job.cache_root.string());
  if (deps.progress) deps.progress(Progress{Phase::Extracting, std::nullopt, received->bytes, received->announced});
  if (auto ok = install_archive(job, deps, part, received->bytes); !ok) return ok;
  leftovers.keep = true;
  log::info(t.target, "[{}] model ready", t.tag);
  return {};
}

}  // namespace app_lib::archive_fetch
