#include "app/app_config.h"

#include <charconv>
#include <stdexcept>

#include "base/version.h"

#ifndef ORVO_BACKEND_URL
#define ORVO_BACKEND_URL "https://api.orvo.ai"
#endif
#ifndef ORVO_UPDATER_PUBKEY
#define ORVO_UPDATER_PUBKEY ""
#endif

namespace app_lib::app_config {

Res<SemVer> parse_version(std::string_view text) {
  SemVer v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::string_view rest = text;
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    std::string_view num = i < 2 ? rest.substr(0, dot) : rest;
    if ((i < 2 && dot == std::string_view::npos) || num.empty() || (num.size() > 1 && num[0] == '0'))
      return unexpected(Error("invalid version: " + std::string(text)));
    auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), *parts[i]);
    if (ec != std::errc() || end != num.data() + num.size())
      return unexpected(Error("invalid version: " + std::string(text)));
    if (i < 2) rest = rest.substr(dot + 1);
  }
  return v;
}

Res<std::string> update_endpoint(std::string_view backend_url) {
  std::string base(backend_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!base.starts_with("https://") || base.size() == 8)
    return unexpected(Error("the update endpoint must use https: " + std::string(backend_url)));
  return base + "/updates/latest";
}

AppConfig build() {
  AppConfig c;
  c.product_name = "orvoai";
  c.display_name = std::string(kAppName);
  c.version = std::string(kAppVersion);
  c.identifier = "com.orvoai.desktop";
  auto version = parse_version(c.version);
  if (!version) throw std::logic_error(version.error().to_string());
  c.package = {c.product_name, *version, "you", "A desktop activity memory and focus assistant", "app"};
  c.dev_identifier = c.identifier + ".dev";
  c.program_name = "orvo";
  c.window_names = {"QuorvantMemory", c.package.internal_name};
  c.frontend_dist = "../dist";
  c.dev_url = "http://localhost:1420/";
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  c.external_bins = {"../../ocr_onnx/vision_helper/ocrtool", "../../speechtool/speechtool",
                     "helpers/audiotap/audiotap"};
  auto endpoint = update_endpoint(ORVO_BACKEND_URL);
  if (!endpoint) throw std::logic_error(endpoint.error().to_string());
  c.updater.endpoints = {*endpoint};
  c.updater.pubkey = ORVO_UPDATER_PUBKEY;
  return c;
}

}  // namespace app_lib::app_config
