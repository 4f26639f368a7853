// The installed applications and their categories as the pages reach them.
#include <optional>
#include <string>

#include "apps/installed_apps.h"
#include "commands/command_facts.h"
#include "commands/context_deps.h"
#include "commands/records_commands.h"
#include "commands/registry.h"
#include "commands/wings.h"

namespace app_lib {

namespace {

namespace rc = records_commands;
using ipc::json_reply;
using ipc::JsonText;

Res<JsonText> list_installed_apps(const CommandContext&) { return JsonText{installed_apps::list_installed_apps()}; }
Res<std::optional<std::string>> get_app_icon(const CommandContext&, std::string name) {
  return installed_apps::platform::find_icon_by_name(name);
}
Res<JsonText> get_app_categories(const CommandContext& c) { return JsonText{rc::get_app_categories(data_folder(c))}; }
Res<JsonText> save_app_categories(const CommandContext& c, AppCategoriesConfig config) {
  return json_reply(rc::save_app_categories(data_folder(c), config));
}

}  // namespace

void add_apps_commands(CommandRegistry& reg) {
  reg.add<cmd::list_installed_apps>(list_installed_apps);
  reg.add<cmd::get_app_icon>(get_app_icon);
  reg.add<cmd::get_app_categories>(get_app_categories);
  reg.add<cmd::save_app_categories>(save_app_categories);
}

}  // namespace app_lib
