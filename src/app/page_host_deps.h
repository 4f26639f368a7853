#pragma once
// What the running application hands its pages' commands: its state and shell, wired as at
// start-up (handles are weak where the application owns the target; the secrets are the
// keychain's default record).
#include "app/app_handle.h"
#include "app/page_host.h"

namespace app_lib {

PageHostDeps page_host_deps(const AppHandle& app);

}  // namespace app_lib
