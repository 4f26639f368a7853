#include "update/update_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <stdio.h>  // renameat2
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <system_error>

namespace app_lib::updater {
namespace fs = std::filesystem;
namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Removes the staging folder unless released.
struct StagingGuard {
  fs::path path;
  ~StagingGuard() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The entry's path inside the folder, or empty when it would leave it.
fs::path inside_path(const char* raw) {
  if (!raw || !*raw) return {};
  fs::path p = fs::path(raw).lexically_normal();
  if (p.is_absolute()) return {};
  for (const auto& part : p)
    if (part == "..") return {};
  if (p == ".") return {};
  return p;
}

bool link_stays_inside(const fs::path& entry, const char* target) {
  if (!target || !*target) return false;
  fs::path t(target);
  if (t.is_absolute()) return false;
  fs::path resolved = (entry.parent_path() / t).lexically_normal();
  for (const auto& part : resolved)
    if (part == "..") return false;
  return true;
}

Result<void, std::string> unpack(const fs::path& archive_path, const fs::path& into, const InstallLimits& limits) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return unexpected(std::string("archive: out of memory"));
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  archive_read_support_format_gnutar(in.get());
  // Entry paths are checked below and then made absolute under the staging folder.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
    return unexpected("archive: " +
                      std::string(archive_error_string(in.get()) ? archive_error_string(in.get()) : "cannot open"));

  std::uint64_t total = 0, entries = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return unexpected("archive: " + std::string(archive_error_string(in.get())));
    if (++entries > limits.max_entries) return unexpected(std::string("archive: too many entries"));
    fs::path rel = inside_path(archive_entry_pathname(entry));
    if (rel.empty()) {
      const char* name = archive_entry_pathname(entry);
      std::string_view n = name ? name : "";
      if (n == "." || n == "./") continue;  // the root folder itself
      return unexpected("archive: entry outside the folder: " + std::string(n));
    }
    if (archive_entry_hardlink(entry)) return unexpected("archive: hard link " + rel.string());
    switch (archive_entry_filetype(entry)) {
      case AE_IFREG:
      case AE_IFDIR: break;
      case AE_IFLNK:
        if (!link_stays_inside(rel, archive_entry_symlink(entry)))
          return unexpected("archive: symbolic link leaving the folder: " + rel.string());
        break;
      default: return unexpected("archive: unsupported entry kind: " + rel.string());
    }
    const std::uint64_t size = archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(archive_entry_size(entry))
                                                                : 0;
    total += size;
    if (total > limits.max_total_bytes) return unexpected(std::string("archive: unpacks to more than the limit"));
    archive_entry_set_pathname(entry, (into / rel).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);  // no set-id bits, nothing world-writable
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return unexpected("archive: " + std::string(archive_error_string(out.get())));
    if (archive_entry_filetype(entry) == AE_IFREG) {
      const void* buf = nullptr;
      size_t len = 0;
      la_int64_t offset = 0;
      std::uint64_t written = 0;
      for (;;) {
        int r = archive_read_data_block(in.get(), &buf, &len, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return unexpected("archive: " + std::string(archive_error_string(in.get())));
        written += len;
        if (written > size) return unexpected(std::string("archive: entry larger than its header says"));
        if (archive_write_data_block(out.get(), buf, len, offset) != ARCHIVE_OK)
          return unexpected("archive: " + std::string(archive_error_string(out.get())));
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return unexpected("archive: " + std::string(archive_error_string(out.get())));
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return unexpected("archive: " + std::string(archive_error_string(out.get())));
  if (entries == 0) return unexpected(std::string("archive: empty"));
  return {};
}

// Every symbolic link of the unpacked folder, followed through whatever links it meets on the
// way, must end inside it: a chain of links that each look harmless alone can still climb out.
Result<void, std::string> links_stay_inside(const fs::path& root) {
  std::error_code ec;
  const fs::path top = fs::canonical(root, ec);
  if (ec) return unexpected("cannot resolve " + root.string() + ": " + ec.message());
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    const fs::path resolved = fs::weakly_canonical(it->path(), ec);
    if (ec)
      return unexpected("archive: cannot resolve the symbolic link " + it->path().lexically_relative(top).string());
    const fs::path rel = resolved.lexically_relative(top);
    if (rel.empty() || *rel.begin() == "..")
      return unexpected("archive: symbolic link leaving the folder: " + it->path().lexically_relative(top).string());
  }
  if (ec) return unexpected("cannot list " + root.string() + ": " + ec.message());
  return {};
}

}  // namespace

Result<void, std::string> install_archive(const fs::path& archive, const fs::path& install_dir,
                                          const fs::path& required_file, const InstallLimits& limits) {
  // Resolved once: the install folder may be reached through symbolic links (a linked home or
  // /opt), which the unpacker would otherwise refuse to write through.
  std::error_code resolve_ec;
  const fs::path target = fs::weakly_canonical(install_dir, resolve_ec);
  if (resolve_ec) return unexpected("cannot resolve " + install_dir.string() + ": " + resolve_ec.message());
  fs::path name = target.filename();
  if (name.empty()) name = target.parent_path().filename();
  const fs::path parent = target.has_filename() ? target.parent_path() : target.parent_path().parent_path();
  std::string tmpl = (parent / ("." + name.string() + ".update-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data()))
    return unexpected("cannot create a staging folder beside " + target.string() + ": " +
                      std::error_code(errno, std::generic_category()).message());
  StagingGuard staging{fs::path(tmpl)};

  if (auto r = unpack(archive, staging.path, limits); !r) return r;
  if (auto r = links_stay_inside(staging.path); !r) return r;

  std::error_code ec;
  const fs::path program = staging.path / required_file;
  auto st = fs::symlink_status(program, ec);
  if (ec || !fs::is_regular_file(st) || (st.permissions() & fs::perms::owner_exec) == fs::perms::none)
    return unexpected("archive: no executable " + required_file.string());

  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  ::chmod(staging.path.c_str(), exists ? (old.st_mode & 07777) : 0755);
  if (exists) {
    if (::renameat2(AT_FDCWD, staging.path.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0)
      return unexpected("cannot exchange " + target.string() +
                        " with the new version: " + std::error_code(errno, std::generic_category()).message());
    // The staging path now holds the old version; the guard removes it.
  } else {
    if (::rename(staging.path.c_str(), target.c_str()) != 0)
      return unexpected("cannot move the new version to " + target.string() + ": " +
                        std::error_code(errno, std::generic_category()).message());
    staging.path.clear();
  }
  return {};
}

}  // namespace app_lib::updater
