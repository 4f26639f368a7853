#include <gtest/gtest.h>

#include "app/app_config.h"
#include "base/version.h"

namespace app_lib::app_config {
namespace {

TEST(AppConfig, IdentityVersionAndUpdater) {
  AppConfig c = build();
  EXPECT_EQ(c.product_name, "orvoai");
  EXPECT_EQ(c.display_name, "ORVO.AI");
  EXPECT_EQ(c.identifier, "com.orvoai.desktop");
  EXPECT_EQ(c.version, kAppVersion);  // the build's one version, as the updater compares it
  EXPECT_EQ(c.package.version, parse_version(kAppVersion).value());
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  EXPECT_TRUE(c.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(c.updater.endpoints[0].ends_with("/updates/latest"));
}

TEST(AppConfig, VersionsAndEndpointsAreChecked) {
  EXPECT_EQ(parse_version("10.0.12").value(), (SemVer{10, 0, 12}));
  for (const char* bad : {"0.8", "0.8.4-beta", "0.8.4+1", "01.2.3", "a.b.c", "", "1..2"})
    EXPECT_FALSE(parse_version(bad).has_value()) << bad;
  EXPECT_EQ(update_endpoint("https://backend.example/").value(), "https://backend.example/updates/latest");
  EXPECT_FALSE(update_endpoint("http://backend.example").has_value());
}

}  // namespace
}  // namespace app_lib::app_config
