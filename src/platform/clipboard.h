#pragma once
// The desktop clipboard.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace app_lib::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // 8-bit RGBA, rows top to bottom.
  virtual Result<void, std::string> set_image(std::uint32_t width, std::uint32_t height,
                                              const std::vector<std::uint8_t>& rgba) = 0;
};

}  // namespace app_lib::platform

namespace app_lib::platform {
class UiLoop;
// The GTK clipboard, written on the UI thread.
std::unique_ptr<Clipboard> make_gtk_clipboard(std::shared_ptr<UiLoop> ui);
}  // namespace app_lib::platform
