// A 200 MB model archive from 127.0.0.1 through the whole download: streaming, digest, partial
// file, unpacking and the required-files check. Reports the throughput and the peak growth of the
// resident memory during the download (target: at most 8 MB whatever the archive's size, checked
// with 8 cores or more).
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "models/archive_download.h"
#include "settings/settings_file.h"
#include "support/fake_backend.h"
#include "support/test_support.h"

using namespace app_lib;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kArchiveBytes = std::size_t(200) << 20;

const archive_download::ArchiveSpec kSpec{.archive = "bench-model-v1.tgz",
                                          .dir = "bench-model-v1",
                                          .files = {"weights.bin", "vocab.json"},
                                          .event = "bench-model-progress",
                                          .tag = "bench/download"};

long status_kb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::string k = key;
  while (std::getline(f, line))
    if (line.rfind(k, 0) == 0) return std::atol(line.c_str() + k.size());
  return 0;
}

// Writes the archive (incompressible weights, so the .tgz is about as large) and answers its digest.
std::string write_archive(const fs::path& path) {
  struct Sink {
    FILE* f;
    EVP_MD_CTX* md;
  } sink{std::fopen(path.c_str(), "wb"), EVP_MD_CTX_new()};
  EVP_DigestInit_ex(sink.md, EVP_sha256(), nullptr);
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
  archive_write_add_filter_gzip(a.get());
  archive_write_set_filter_option(a.get(), "gzip", "compression-level", "1");
  archive_write_set_format_pax_restricted(a.get());
  archive_write_open(
      a.get(), &sink, nullptr,
      [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
        auto* s = static_cast<Sink*>(user);
        EVP_DigestUpdate(s->md, buf, n);
        return static_cast<la_ssize_t>(std::fwrite(buf, 1, n, s->f));
      },
      nullptr);
  auto add = [&](const std::string& name, std::size_t size, auto fill) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(size));
    archive_write_header(a.get(), e);
    archive_entry_free(e);
    fill(size);
  };
  add("bench-model-v1/vocab.json", 2, [&](std::size_t) { archive_write_data(a.get(), "{}", 2); });
  add("bench-model-v1/weights.bin", kArchiveBytes, [&](std::size_t size) {
    std::string block(1 << 20, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t done = 0; done < size; done += block.size()) {
      for (std::size_t i = 0; i < block.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(&block[i], &x, 8);
      }
      archive_write_data(a.get(), block.data(), std::min(block.size(), size - done));
    }
  });
  archive_write_close(a.get());
  std::fclose(sink.f);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(sink.md, md, &n);
  EVP_MD_CTX_free(sink.md);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < n; ++i) hex += {kHex[md[i] >> 4], kHex[md[i] & 15]};
  return hex;
}

void BM_ModelDownload(benchmark::State& state) {
  test_support::TempDir tmp;
  test_support::ScopedEnv home("HOME", tmp.path().string());
  const fs::path archive_file = tmp / "bench-model-v1.tgz";
  const std::string digest = write_archive(archive_file);
  const std::uint64_t size = fs::file_size(archive_file);

  test_support::FakeBackend backend;
  AppSettings s;
  s.model_host = ModelHostSettings{backend.url(), {{"bench-model-v1.tgz", digest}}, {}};
  if (!storage::save_settings(s)) return state.SkipWithError("cannot write the settings");

  double seconds = 0, growth_mb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path root = tmp / "data" / ".bench_cache";
    fs::remove_all(root);
    // The server reads the file as it sends it, so it adds no memory of its own to the figure.
    auto file = std::make_shared<std::ifstream>(archive_file, std::ios::binary);
    test_support::Answer a;
    a.content_type = "application/gzip";
    a.length = size;
    a.next = [file](std::size_t) -> std::optional<std::string> {
      std::string piece(64 * 1024, '\0');
      file->read(piece.data(), static_cast<std::streamsize>(piece.size()));
      piece.resize(static_cast<std::size_t>(file->gcount()));
      if (piece.empty()) return std::nullopt;
      return piece;
    };
    backend.script("/bench-model-v1.tgz", a);
    {
      std::ofstream reset("/proc/self/clear_refs");
      reset << "5";  // the peak resident size starts again from now
    }
    const long before_kb = status_kb("VmRSS:");
    state.ResumeTiming();

    archive_download::DownloadLock lock;
    const auto t0 = std::chrono::steady_clock::now();
    auto r = archive_download::ensure_cached(archive_download::Deps{}, root, kSpec, lock);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r) return state.SkipWithError(r.error().to_string().c_str());

    state.PauseTiming();
    growth_mb = double(status_kb("VmHWM:") - before_kb) / 1024.0;
    state.ResumeTiming();
  }
  const unsigned cores = std::thread::hardware_concurrency();
  state.counters["archive_MB"] = double(size) / (1 << 20);
  state.counters["MB_per_s"] = double(size) / (1 << 20) / seconds;
  state.counters["peak_rss_growth_MB"] = growth_mb;
  state.counters["cores"] = cores;
  if (cores >= 8 && growth_mb > 8.0) state.SkipWithError("peak RSS growth above 8 MB");
}
BENCHMARK(BM_ModelDownload)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
