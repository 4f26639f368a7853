#include "support/tgz.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace test_support {

std::string make_tgz(const std::vector<TarEntry>& entries) {
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
  archive_write_add_filter_gzip(a.get());
  archive_write_set_format_pax_restricted(a.get());
  std::string out;
  auto on_write = [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
    static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
  };
  if (archive_write_open(a.get(), &out, nullptr, on_write, nullptr) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a.get()));
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> en(archive_entry_new(), &archive_entry_free);
    archive_entry_set_pathname(en.get(), e.path.c_str());
    archive_entry_set_mtime(en.get(), 1'700'000'000, 0);
    switch (e.kind) {
      case TarEntry::File:
        archive_entry_set_filetype(en.get(), AE_IFREG);
        archive_entry_set_perm(en.get(), e.mode ? e.mode : 0644);
        archive_entry_set_size(en.get(), static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::Dir:
        archive_entry_set_filetype(en.get(), AE_IFDIR);
        archive_entry_set_perm(en.get(), e.mode ? e.mode : 0755);
        break;
      case TarEntry::Symlink:
        archive_entry_set_filetype(en.get(), AE_IFLNK);
        archive_entry_set_perm(en.get(), e.mode ? e.mode : 0777);
        archive_entry_set_symlink(en.get(), e.link.c_str());
        break;
      case TarEntry::Hardlink:
        archive_entry_set_filetype(en.get(), AE_IFREG);
        archive_entry_set_perm(en.get(), e.mode ? e.mode : 0644);
        archive_entry_set_hardlink(en.get(), e.link.c_str());
        break;
      case TarEntry::Fifo:
        archive_entry_set_filetype(en.get(), AE_IFIFO);
        archive_entry_set_perm(en.get(), e.mode ? e.mode : 0644);
        break;
    }
    if (archive_write_header(a.get(), en.get()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a.get()));
    if (e.kind == TarEntry::File && !e.data.empty()) archive_write_data(a.get(), e.data.data(), e.data.size());
  }
  archive_write_close(a.get());
  return out;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

}  // namespace test_support
