// Links and images handed to the desktop: only what the page may send gets through.
#include <gtest/gtest.h>

#include "app/sharing.h"
#include "base/base64.h"
#include "base/logging.h"
#include "platform/fake/fake_notifier.h"
#include "support/test_support.h"

using namespace app_lib;

TEST(Sharing, OnlyHttpLinks) {
  platform::fake::FakeLauncher l;
  for (const char* bad : {"HTTPS://example.com", "ftp://example.com", "file:///etc/passwd", "-v", " https://x"}) {
    auto r = sharing::open_external_url(l, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Only http(s) URLs are allowed");
  }
  EXPECT_TRUE(sharing::open_external_url(l, "http://"));
  EXPECT_TRUE(sharing::open_external_url(l, "https://example.com/a b;rm -rf"));
  EXPECT_EQ(l.opened, (std::vector<std::string>{"http://", "https://example.com/a b;rm -rf"}));
}

TEST(Sharing, PngDataUrlToClipboard) {
  platform::fake::FakeClipboard cb;
  EXPECT_EQ(sharing::copy_png_to_clipboard(cb, "data:image/jpeg;base64,AAAA").error(), "Expected a PNG data-URL");
  EXPECT_FALSE(sharing::copy_png_to_clipboard(cb, "data:image/png;base64,@@@"));
  EXPECT_FALSE(sharing::copy_png_to_clipboard(cb, "data:image/png;base64,AAAA")) << "not an image";
  // A 1 x 1 red PNG.
  const char* png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";
  auto r = sharing::copy_png_to_clipboard(cb, std::string("data:image/png;base64,") + png);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(cb.width, 1u);
  EXPECT_EQ(cb.height, 1u);
  ASSERT_EQ(cb.pixels.size(), 4u);
  EXPECT_EQ(cb.pixels[3], 255);
}

// A few hundred bytes can claim a picture of gigabytes: judged from the header, not decoded.
TEST(Sharing, AHugePictureIsRefusedBeforeItIsDecoded) {
  auto png_claiming = [](std::uint32_t w, std::uint32_t h) {
    std::string b = "\x89PNG\r\n\x1a\n";
    auto be32 = [&](std::uint32_t v) {
      for (int s = 24; s >= 0; s -= 8) b += char((v >> s) & 0xff);
    };
    be32(13);
    b += "IHDR";
    be32(w);
    be32(h);
    b += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA
    be32(0);                                      // the checksum is not looked at
    b += std::string(300, '\0');                  // no picture data worth the name
    return "data:image/png;base64," + base64_encode(std::string_view(b));
  };
  platform::fake::FakeClipboard cb;
  for (auto [w, h] : {std::pair{16384u, 16384u}, std::pair{10000u, 5000u}, std::pair{40001u, 1000u}}) {
    auto r = sharing::copy_png_to_clipboard(cb, png_claiming(w, h));
    ASSERT_FALSE(r) << w << "x" << h;
    EXPECT_EQ(r.error(), "image too large") << w << "x" << h;
  }
  EXPECT_EQ(cb.width, 0u);
}

TEST(Sharing, NotificationFailureIsOnlyLogged) {
  platform::fake::FakeNotifier n;
  n.fail = true;
  log::Capture logs;
  notify::send(&n, "t", "b");
  EXPECT_TRUE(logs.contains(log::Level::warn, "[notify] show failed: notifications not permitted", "app_lib::notify"));
  notify::send(nullptr, "t", "b");  // no facility: nothing happens
}
