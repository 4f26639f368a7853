#include "commands/context_deps.h"

#include "account/db_key_source.h"
#include "analytics/db/analytics_db.h"
#include "commands/registry.h"
#include "records/records_db.h"

namespace app_lib {

SharedWorkerConfig& worker_config(const CommandContext& c) { return ipc::need(c.state.worker_config); }

std::filesystem::path data_folder(const CommandContext& c) { return worker_config(c).snapshot().data_dir; }

const sqlite::KeySource& db_keys(const CommandContext& c) {
  return c.state.keys ? *c.state.keys : db_key::default_source();
}

const keychain::Deps& secret_deps(const CommandContext& c) {
  return c.state.secrets ? *c.state.secrets : keychain::default_deps();
}

DbOpener records_opener(const CommandContext& c) {
  return [dir = data_folder(c), keys = db_keys(c)] { return records_db::open_db(dir, keys); };
}

DbOpener analytics_opener(const CommandContext& c) {
  return [dir = data_folder(c), keys = db_keys(c)] { return analytics_db::open_db(dir, keys); };
}

PageEmit page_emit(const CommandContext& c) {
  return [emit = c.app.emit](const std::string& label, const std::string& event, const std::string& payload) {
    if (emit) emit(label, event, payload);
  };
}

runtime::Runtime& app_runtime(const CommandContext& c) { return c.state.rt ? *c.state.rt : runtime::global(); }

archive_download::Deps model_download_deps(const CommandContext& c) {
  archive_download::Deps a;
  a.emit = [emit = page_emit(c)](std::string_view event, const std::string& payload) {
    emit("", std::string(event), payload);
  };
  a.rt = &app_runtime(c);
  a.net.cancel = a.rt->token();
  return a;
}

}  // namespace app_lib
