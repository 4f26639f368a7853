#include "update/updater.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "support/fake_backend.h"
#include "support/test_support.h"
#include "support/tgz.h"
#include "support/update_signing.h"
#include "update/update_install.h"
#include "update/update_signature.h"

namespace app_lib::updater {
namespace {

namespace fs = std::filesystem;
using test_support::Answer;
using test_support::FakeBackend;
using test_support::MinisignSigner;
using test_support::TarEntry;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_file(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

TEST(UpdateVersions, OrderFollowsSemanticVersioningThenBuildMetadata) {
  // Each pair: a < b.
  const std::pair<const char*, const char*> ascending[] = {
      {"0.8.4", "0.9.0"},
      {"0.8.4", "v0.9.0"},
      {"0.8.4-beta", "0.8.4"},
      {"0.8.4", "0.8.5-rc.1"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.9.0", "1.10.0"},
      {"1.0.0", "1.0.0+1"},
      {"1.0.0+1", "1.0.0+01"},
      {"1.0.0+2", "1.0.0+10"},
      {"1.0.0+9", "1.0.0+a"},
      {"1.0.0+a", "1.0.0+a.1"},
      {"1.0.0+A", "1.0.0+a"},
  };
  for (auto [a, b] : ascending) {
    auto va = parse_version(a), vb = parse_version(b);
    ASSERT_TRUE(va && vb) << a << " " << b;
    EXPECT_TRUE(compare_versions(*va, *vb) < 0) << a << " < " << b;
    EXPECT_TRUE(compare_versions(*vb, *va) > 0) << b << " > " << a;
  }
  EXPECT_TRUE(compare_versions(*parse_version("v0.8.4"), *parse_version("0.8.4")) == 0);
  EXPECT_EQ(parse_version("vv0.9.0")->text, "0.9.0");
  for (const char* bad :
       {"", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "1.0.0-a..b", "1.x.0", "1.0.0 "})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(UpdateManifest, PlatformEntriesDatesAndFallbacks) {
  const std::vector<std::string> keys = {"linux-x86_64"};
  auto r = parse_manifest(
      R"({"version":"0.9.0","notes":"n","pub_date":"2026-12-01T10:00:00.5+01:00",
          "platforms":{"darwin-aarch64":{"url":"u0","signature":"s0"},"linux-x86_64":{"url":"u1","signature":"s1"}},
          "url":"top","signature":"tops"})",
      keys);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->url, "u1");
  EXPECT_EQ(r->signature, "s1");
  auto top = parse_manifest(R"({"version":"1.0.0","url":"u","signature":"s","pub_date":null})", keys);
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(top->url, "u");

  for (const char* bad : {
           R"({"version":"0.9.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",  // no entry here
           R"({"version":"0.9.0","url":"u"})",                                                   // no signature
           R"({"version":"0.9.0","url":"u","signature":"s","pub_date":"yesterday"})",
           R"({"version":"0.9.0","url":"u","signature":"s","pub_date":"2026-13-01T00:00:00Z"})",
           R"({"version":"nine","url":"u","signature":"s"})",
           R"({"url":"u","signature":"s"})",
           R"(["0.9.0"])",
           "<html>",
       })
    EXPECT_FALSE(parse_manifest(bad, keys)) << bad;
}

TEST(UpdateManifest, EndpointIsJoinedWithOneSlash) {
  EXPECT_EQ(endpoint_url("https://api.example.test"), "https://api.example.test/updates/latest");
  EXPECT_EQ(endpoint_url("https://api.example.test/"), "https://api.example.test/updates/latest");
  EXPECT_EQ(endpoint_url("https://api.example.test/v1//"), "https://api.example.test/v1/updates/latest");
}

TEST(UpdateSignature, VerifiesBothSignaturesAndRefusesTampering) {
  test_support::TempDir dir;
  MinisignSigner signer, other;
  const std::string data = "release bytes\n";
  write_file(dir / "a", data);
  auto key = parse_public_key(signer.public_key());
  ASSERT_TRUE(key) << key.error();
  EXPECT_TRUE(verify_file(*key, signer.sign(data, true), dir / "a"));
  EXPECT_TRUE(verify_file(*key, signer.sign(data, false), dir / "a"));

  EXPECT_FALSE(verify_file(*key, signer.sign("other bytes"), dir / "a"));
  EXPECT_FALSE(verify_file(*key, other.sign(data), dir / "a"));  // same key id, other key
  // A trusted comment changed after signing.
  std::string sig_file = [&] {
    auto raw = base64_decode(signer.sign(data));
    return std::string(raw->begin(), raw->end());
  }();
  auto pos = sig_file.find("timestamp:1");
  std::string altered = sig_file;
  altered.replace(pos, 11, "timestamp:2");
  EXPECT_FALSE(verify_file(*key, altered, dir / "a"));
  EXPECT_TRUE(verify_file(*key, sig_file, dir / "a"));  // the plain file form reads too
  EXPECT_FALSE(verify_file(*key, "", dir / "a"));
  EXPECT_FALSE(verify_file(*key, "bm90IGEgc2lnbmF0dXJl", dir / "a"));
  EXPECT_FALSE(parse_public_key("not a key"));
}

// An installed program folder beside which archives are unpacked.
struct InstallFixture {
  test_support::TempDir root;
  fs::path app = root / "app";
  InstallFixture() {
    write_file(app / "bin/orvo", "old program");
    fs::permissions(app / "bin/orvo", fs::perms::owner_all);
    write_file(app / "Resources/model.txt", "old model");
  }
  // Only the install folder is left beside it: no staging or download files.
  std::vector<std::string> siblings() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root.path())) names.push_back(e.path().filename().string());
    return names;
  }
  bool untouched() const {
    return read_file(app / "bin/orvo") == "old program" && read_file(app / "Resources/model.txt") == "old model";
  }
};

std::vector<TarEntry> good_release() {
  return {TarEntry::dir("bin/"), TarEntry::file("bin/orvo", "new program", 0755),
          TarEntry::file("Resources/model.txt", "new model"), TarEntry::file("lib/libx.so", "lib"),
          TarEntry::symlink("lib/libx.so.1", "libx.so")};
}

TEST(UpdateInstall, ExchangesTheFolderWhole) {
  InstallFixture f;
  write_file(f.root / "release.tar.gz", test_support::make_tgz(good_release()));
  ASSERT_TRUE(install_archive(f.root / "release.tar.gz", f.app, "bin/orvo"));
  EXPECT_EQ(read_file(f.app / "bin/orvo"), "new program");
  EXPECT_EQ(read_file(f.app / "Resources/model.txt"), "new model");
  EXPECT_EQ(fs::read_symlink(f.app / "lib/libx.so.1"), "libx.so");
  EXPECT_NE(fs::status(f.app / "bin/orvo").permissions() & fs::perms::owner_exec, fs::perms::none);
  fs::remove(f.root / "release.tar.gz");
  EXPECT_EQ(f.siblings(), std::vector<std::string>{"app"});
}

TEST(UpdateInstall, RefusesUnsafeOrIncompleteArchivesAndChangesNothing) {
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
    const char* why;
  };
  const TarEntry program = TarEntry::file("bin/orvo", "x", 0755);
  const Case cases[] = {
      {"parent escape", {program, TarEntry::file("../evil", "x")}, "outside the folder"},
      {"absolute path", {program, TarEntry::file("/tmp/orvo-evil-abs", "x")}, "outside the folder"},
      {"symlink out", {program, TarEntry::symlink("etc", "/etc")}, "symbolic link leaving"},
      {"symlink up", {program, TarEntry::symlink("lib/up", "../../x")}, "symbolic link leaving"},
      // Each link stays inside on its own; followed through d/l2, l1 ends above the folder.
      {"symlink chain out",
       {program, TarEntry::dir("d/"), TarEntry::symlink("d/l2", ".."), TarEntry::symlink("l1", "d/l2/..")},
       "symbolic link leaving"},
      {"hard link", {program, TarEntry::hardlink("bin/copy", "bin/orvo")}, "hard link"},
      {"no program", {TarEntry::file("Resources/model.txt", "x")}, "no executable"},
      {"program not executable", {TarEntry::file("bin/orvo", "x")}, "no executable"},
  };
  for (const auto& c : cases) {
    InstallFixture f;
    write_file(f.root / "r.tar.gz", test_support::make_tgz(c.entries));
    auto r = install_archive(f.root / "r.tar.gz", f.app, "bin/orvo");
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.why), std::string::npos) << c.name << ": " << r.error();
    EXPECT_TRUE(f.untouched()) << c.name;
    fs::remove(f.root / "r.tar.gz");
    EXPECT_EQ(f.siblings(), std::vector<std::string>{"app"}) << c.name;
  }
  EXPECT_FALSE(fs::exists("/tmp/orvo-evil-abs"));
  InstallFixture f;
  write_file(f.root / "junk.tar.gz", "not an archive");
  EXPECT_FALSE(install_archive(f.root / "junk.tar.gz", f.app, "bin/orvo"));
  EXPECT_TRUE(f.untouched());
}

TEST(UpdateInstall, AnInstallFolderReachedThroughASymbolicLinkIsUpdated) {
  InstallFixture f;
  fs::create_directory_symlink(f.root.path(), f.root / "linked");
  write_file(f.root / "release.tar.gz", test_support::make_tgz(good_release()));
  auto r = install_archive(f.root / "release.tar.gz", f.root / "linked" / "app", "bin/orvo");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(f.app / "bin/orvo"), "new program");
  EXPECT_TRUE(fs::is_symlink(f.root / "linked"));
}

// The backend with a manifest and a signed archive, and the deps pointing at it.
struct UpdateFixture : InstallFixture {
  FakeBackend backend;
  MinisignSigner signer;
  std::string archive = test_support::make_tgz(good_release());
  std::mutex mu;
  std::vector<std::string> progress;
  bool restarted = false;
  Deps deps;

  UpdateFixture() {
    deps.config.public_key = signer.public_key();
    deps.config.current_version = "0.8.4";
    deps.config.platform_keys = {"linux-x86_64"};
    deps.config.allow_insecure_transport = true;
    deps.access_token = [] { return Result<std::string, std::string>("tok-123"); };
    deps.backend_url = [this] { return backend.url() + "/"; };
    deps.install_dir = app;
    deps.program = "bin/orvo";
    deps.progress = [this](std::uint64_t d, std::optional<std::uint64_t> t) {
      std::lock_guard l(mu);
      progress.push_back(progress_payload(d, t));
    };
    deps.restart = [this] { restarted = true; };
  }
  std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
    return R"({"version":")" + version + R"(","platforms":{"linux-x86_64":{"url":")" + url + R"(","signature":")" +
           signature + R"("}}})";
  }
  void offer(const std::string& version, std::string url = "", std::optional<std::string> signature = {}) {
    if (url.empty()) url = backend.url() + "/dl/app.tar.gz";
    backend.script("/updates/latest",
                   Answer::json(200, manifest(version, url, signature.value_or(signer.sign(archive)))));
  }
  static Answer binary(std::string body) {
    Answer a = Answer::text(200, std::move(body));
    a.content_type = "application/octet-stream";
    return a;
  }
};

TEST(CheckForUpdate, AnswersFromTheEndpoint) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* reply;
  };
  const std::string entry = R"("platforms":{"linux-x86_64":{"url":"https://cdn.test/a.tgz","signature":"s"}})";
  const Case cases[] = {
      {"no content", 204, "", "up_to_date"},
      {"same version", 200, R"({"version":"0.8.4",)" + entry + "}", "up_to_date"},
      {"older", 200, R"({"version":"0.8.3",)" + entry + "}", "up_to_date"},
      {"newer with v", 200, R"({"version":"v0.9.0",)" + entry + "}", "update_available:0.9.0"},
      {"pre-release of running", 200, R"({"version":"0.8.4-rc.1",)" + entry + "}", "up_to_date"},
      {"pre-release of next", 200, R"({"version":"0.8.5-rc.1",)" + entry + "}", "update_available:0.8.5-rc.1"},
      {"newer, no entry here", 200, R"({"version":"0.9.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
       "unavailable"},
      {"same, no entry here", 200, R"({"version":"0.8.4","platforms":{}})", "unavailable"},
      {"not json", 200, "<html>", "unavailable"},
      {"unauthorised", 401, "{}", "unavailable"},
      {"not found", 404, "{}", "unavailable"},
      {"server error", 500, "{}", "unavailable"},
  };
  for (const auto& c : cases) {
    UpdateFixture f;
    f.backend.script("/updates/latest", Answer::json(c.status, c.body));
    EXPECT_EQ(check_for_update(f.deps), c.reply) << c.name;
    auto got = f.backend.received("/updates/latest");
    ASSERT_EQ(got.size(), 1u) << c.name;  // one slash: the backend ends in "/"
    EXPECT_EQ(got[0].header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(got[0].header("Accept"), "application/json");
  }
}

TEST(CheckForUpdate, UnavailableWithoutARequestWhenSignedOutOrInsecure) {
  UpdateFixture f;
  f.deps.access_token = [] {
    return Result<std::string, std::string>(unexpected(std::string("You are not signed in.")));
  };
  EXPECT_EQ(check_for_update(f.deps), "unavailable");
  EXPECT_EQ(install_update(f.deps, process_install_gate()), "unavailable");

  UpdateFixture g;
  g.deps.config.allow_insecure_transport = false;  // the local backend speaks plain http
  EXPECT_EQ(check_for_update(g.deps), "unavailable");
  g.deps.backend_url = [] { return std::string("not a url"); };
  EXPECT_EQ(check_for_update(g.deps), "unavailable");
  EXPECT_TRUE(f.backend.received().empty());
  EXPECT_TRUE(g.backend.received().empty());
}

TEST(CheckForUpdate, AnEndpointThatNeverAnswersTimesOut) {
  UpdateFixture f;
  f.backend.script("/updates/latest", Answer::hang());
  f.deps.config.check_timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(check_for_update(f.deps), "unavailable");
  f.backend.script("/updates/latest", Answer::hang());
  EXPECT_EQ(install_update(f.deps, process_install_gate()), "unavailable");
}

TEST(InstallUpdate, DownloadsVerifiesInstallsAndRestarts) {
  UpdateFixture f;
  f.offer("0.9.0");
  f.backend.script("/dl/app.tar.gz", UpdateFixture::binary(f.archive));
  EXPECT_EQ(install_update(f.deps, process_install_gate()), "installed");
  EXPECT_TRUE(f.restarted);
  EXPECT_EQ(read_file(f.app / "bin/orvo"), "new program");
  EXPECT_EQ(f.siblings(), std::vector<std::string>{"app"});
  ASSERT_FALSE(f.progress.empty());
  const std::string n = std::to_string(f.archive.size());
  EXPECT_EQ(f.progress.back(), R"({"downloaded":)" + n + R"(,"total":)" + n + "}");
  auto dl = f.backend.received("/dl/app.tar.gz");
  ASSERT_EQ(dl.size(), 1u);
  EXPECT_EQ(dl[0].header("Authorization"), "Bearer tok-123");  // the backend's own origin
  EXPECT_EQ(dl[0].header("Accept"), "application/octet-stream");
}

TEST(InstallUpdate, TheTokenGoesOnlyToTheBackend) {
  UpdateFixture f;
  FakeBackend cdn;
  f.offer("0.9.0", cdn.url() + "/app.tar.gz");
  cdn.script("/app.tar.gz", UpdateFixture::binary(f.archive));
  EXPECT_EQ(install_update(f.deps, process_install_gate()), "installed");
  auto dl = cdn.received("/app.tar.gz");
  ASSERT_EQ(dl.size(), 1u);
  EXPECT_FALSE(dl[0].has_header("Authorization"));
}

TEST(InstallUpdate, FailuresLeaveTheInstalledProgramAlone) {
  struct Case {
    const char* name;
    std::function<void(UpdateFixture&)> arrange;
    const char* reply;
    bool downloads;
  };
  const Case cases[] = {
      {"not newer", [](UpdateFixture& f) { f.offer("0.8.4"); }, "no_update", false},
      {"no content", [](UpdateFixture& f) { f.backend.script("/updates/latest", Answer::json(204, "")); }, "no_update",
       false},
      {"bad signature",
       [](UpdateFixture& f) {
         f.offer("0.9.0", "", f.signer.sign("something else"));
         f.backend.script("/dl/app.tar.gz", UpdateFixture::binary(f.archive));
       },
       "unavailable", true},
      {"other key",
       [](UpdateFixture& f) {
         f.offer("0.9.0", "", MinisignSigner().sign(f.archive));
         f.backend.script("/dl/app.tar.gz", UpdateFixture::binary(f.archive));
       },
       "unavailable", true},
      {"download 404",
       [](UpdateFixture& f) {
         f.offer("0.9.0");
         f.backend.script("/dl/app.tar.gz", Answer::text(404, "gone"));
       },
       "unavailable", true},
      {"download times out",
       [](UpdateFixture& f) {
         f.offer("0.9.0");
         f.deps.config.download_timeout = std::chrono::milliseconds(300);
         f.backend.script("/dl/app.tar.gz", Answer::hang());
       },
       "unavailable", true},
      {"download too large",
       [](UpdateFixture& f) {
         f.offer("0.9.0");
         f.deps.config.max_download_bytes = 16;
         f.backend.script("/dl/app.tar.gz", UpdateFixture::binary(f.archive));
       },
       "unavailable", true},
      {"no signing key",
       [](UpdateFixture& f) {
         f.offer("0.9.0");
         f.deps.config.public_key.clear();
       },
       "unavailable", false},
  };
  for (const auto& c : cases) {
    UpdateFixture f;
    c.arrange(f);
    EXPECT_EQ(install_update(f.deps, process_install_gate()), c.reply) << c.name;
    EXPECT_FALSE(f.restarted) << c.name;
    EXPECT_TRUE(f.untouched()) << c.name;
    EXPECT_EQ(f.siblings(), std::vector<std::string>{"app"}) << c.name;
    EXPECT_EQ(f.backend.count("/dl/app.tar.gz"), c.downloads ? 1u : 0u) << c.name;
    if (std::string(c.name) == "download 404") {
      EXPECT_TRUE(f.progress.empty());
    }
  }
}

TEST(InstallUpdate, ASecondInstallWhileOneRunsIsRefused) {
  UpdateFixture f;
  f.offer("0.9.0");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Answer held = UpdateFixture::binary(f.archive);
  held.before = [released] { released.wait(); };
  f.backend.script("/dl/app.tar.gz", held);
  InstallGate gate;
  auto first = std::async(std::launch::async, [&] { return install_update(f.deps, gate); });
  ASSERT_TRUE(f.backend.wait_for("/dl/app.tar.gz", 1));
  EXPECT_EQ(install_update(f.deps, gate), "unavailable");
  release.set_value();
  EXPECT_EQ(first.get(), "installed");
  EXPECT_EQ(f.backend.count("/updates/latest"), 1u);
  EXPECT_EQ(f.backend.count("/dl/app.tar.gz"), 1u);
  // Once it is over, the next one may run.
  f.offer("0.9.0");
  f.deps.config.current_version = "0.9.0";
  EXPECT_EQ(install_update(f.deps, gate), "no_update");
}

}  // namespace
}  // namespace app_lib::updater
