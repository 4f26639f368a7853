// The file-open dialog a page asks for: through the WebKit bridge (answered by a fake that stays
// open until the test closes it) and GTK's own chooser under the test session's X server.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/fake/fake_file_dialogs.h"
#include "platform/file_dialog.h"
#include "platform/linux/file_dialog_gtk.h"
#include "platform/linux/page_bridge_webkit.h"
#include "support/gtk_thread.h"
#include "support/test_support.h"

namespace file_dialog_test {

using namespace app_lib;
using namespace std::chrono_literals;

namespace {

using test_support::eventually;

TEST(FileDialogOptions, RefusesWhatCouldWidenOrFloodTheDialog) {
  using platform::OpenFileOptions;
  struct Case {
    const char* what;
    OpenFileOptions o;
    bool ok;
  };
  const std::vector<std::string> many(65, "m4a");
  const Case cases[] = {
      {"the page's own options",
       {"Attach audio", true, false, {{"Audio", {"m4a", "WAV", "tar.gz", "*"}}}, "/tmp"},
       true},
      {"no options", {}, true},
      {"a pattern in an extension", {"", false, false, {{"Audio", {"*.exe"}}}, ""}, false},
      {"a path in an extension", {"", false, false, {{"Audio", {"../x"}}}, ""}, false},
      {"a bracket class", {"", false, false, {{"Audio", {"[a-z]"}}}, ""}, false},
      {"a leading dot", {"", false, false, {{"Audio", {".m4a"}}}, ""}, false},
      {"an empty filter", {"", false, false, {{"Audio", {}}}, ""}, false},
      {"too many extensions", {"", false, false, {{"Audio", many}}, ""}, false},
      {"a title that is not text", {"\xff\xfe", false, false, {}, ""}, false},
      {"an endless title", {std::string(1000, 'a'), false, false, {}, ""}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(!platform::invalid_open_options(c.o), c.ok) << c.what;
}

TEST(FileDialogOptions, ExtensionPatternMatchesAnyCase) {
  EXPECT_EQ(platform::extension_pattern("m4a"), "*.[mM]4[aA]");
  EXPECT_EQ(platform::extension_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  EXPECT_EQ(platform::extension_pattern("*"), "*");
}

const char* kPage = R"(<!doctype html><html><head><script src="/t.js"></script></head><body></body></html>)";

const char* kScript = R"(
const O = window.__ORVO__;
const report = (t) => O.invoke('report', new TextEncoder().encode(String(t)));  // raw bytes: no JSON to undo
const show = (v) => JSON.stringify(v);
(async () => {
  try {
    const first = O.shell.dialog.open({ title: 'Attach audio', multiple: true, directory: false,
      filters: [{ name: 'Audio', extensions: ['m4a', 'WAV'] }], defaultPath: '/tmp', recursive: true });
    try { await O.shell.dialog.open({}); await report('second opened'); } catch (e) { await report('second: ' + e); }
    await report('waiting');
    await report('multiple ' + show(await first));
    await report('single ' + show(await O.shell.dialog.open({ directory: true })));
    await report('cancelled ' + show(await O.shell.dialog.open({ multiple: true })));
    for (const bad of [{ filters: [{ name: 'Audio', extensions: ['*.exe'] }] }, { multiple: 'yes' }, { filters: 'audio' }]) {
      try { await O.shell.dialog.open(bad); await report('accepted ' + show(bad)); } catch (e) { await report('refused: ' + e); }
    }
    await report('done');
  } catch (e) {
    await report('error ' + e);
  }
})();
)";

class FileDialogBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    display = test_support::lock_display();
    if (!display) GTEST_SKIP() << "needs an X display";
  }

  bool has_report(const std::string& text) {
    std::lock_guard lk(mu);
    return std::find(reports.begin(), reports.end(), text) != reports.end();
  }
  std::vector<std::string> got() {
    std::lock_guard lk(mu);
    return reports;
  }

  std::optional<test_support::DisplayLock> display;
  std::mutex mu;
  std::vector<std::string> reports;
};

TEST_F(FileDialogBridge, APageGetsItsChoiceWhenTheDialogClosesAndNullWhenCancelled) {
  auto& gtk = test_support::gtk_thread();
  auto dialogs = std::make_shared<platform::fake::FakeFileDialogs>();

  platform::WebKitBridgeConfig cfg;
  cfg.assets = [](const std::string& path, platform::PageAsset& out, std::string& error) {
    if (path == "/t.js") {
      out = {kScript, "text/javascript"};
      return true;
    }
    if (path == "/" || path == "/index.html") {
      out = {kPage, "text/html"};
      return true;
    }
    error = "no such page";
    return false;
  };
  cfg.on_call = [this](platform::PageCall call, std::shared_ptr<platform::CallResponder> responder) {
    if (call.command != "report") return false;
    {
      std::lock_guard lk(mu);
      reports.emplace_back(call.payload_bytes.begin(), call.payload_bytes.end());
    }
    responder->resolve("null");
    return true;
  };
  cfg.access = [](const std::string&, const std::string&, bool) { return std::optional<std::string>(); };
  cfg.dialogs = dialogs;

  struct Ui {
    WebKitWebContext* context = nullptr;
    std::unique_ptr<platform::WebKitPageBridge> bridge;
    GtkWidget* window = nullptr;
  } ui;
  gtk.ui->call([&] {
    ui.context = webkit_web_context_new_ephemeral();
    ui.bridge = std::make_unique<platform::WebKitPageBridge>(ui.context, cfg);
    WebKitWebView* view = platform::WebKitPageBridge::new_view(ui.context, nullptr, nullptr);
    ui.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(ui.window), GTK_WIDGET(view));
    ui.bridge->attach(view, "main");
    gtk_widget_show_all(ui.window);
    webkit_web_view_load_uri(view, platform::WebKitPageBridge::page_url("").c_str());
    return 0;
  });
  auto answer = [&](std::optional<std::vector<std::string>> paths) {
    gtk.ui->call([&] {
      dialogs->answer(std::move(paths));
      return 0;
    });
  };

  // The first dialog stays open: a second one from the same window is refused meanwhile.
  ASSERT_TRUE(eventually([&] {
    return has_report("waiting") || (!got().empty() && got().back().starts_with("error"));
  })) << ::testing::PrintToString(got());
  ASSERT_EQ(dialogs->requests().size(), 1u) << ::testing::PrintToString(got());
  {
    const auto r = dialogs->requests()[0];
    EXPECT_EQ(r.parent_label, "main");
    EXPECT_EQ(r.options.title, "Attach audio");
    EXPECT_TRUE(r.options.multiple);
    EXPECT_FALSE(r.options.directory);
    EXPECT_EQ(r.options.default_path, "/tmp");
    ASSERT_EQ(r.options.filters.size(), 1u);
    EXPECT_EQ(r.options.filters[0].name, "Audio");
    EXPECT_EQ(r.options.filters[0].extensions, (std::vector<std::string>{"m4a", "WAV"}));
  }
  // Names a page cannot hold (not UTF-8) are left out; quotes and non-ASCII letters travel intact.
  answer(std::vector<std::string>{"/home/u/memo.m4a", "/home/u/say \"hi\".wav", "/home/u/bad\xff.m4a"});
  ASSERT_TRUE(eventually([&] { return dialogs->requests().size() == 2; }));
  EXPECT_TRUE(dialogs->requests()[1].options.directory);
  answer(std::vector<std::string>{"/home/u/Müsik", "/ignored"});
  ASSERT_TRUE(eventually([&] { return dialogs->requests().size() == 3; }));
  answer(std::nullopt);
  ASSERT_TRUE(eventually([&] { return has_report("done") || (!got().empty() && got().back().starts_with("error")); }));

  const std::vector<std::string> expected = {
      "second: a file dialog is already open",
      "waiting",
      R"(multiple ["/home/u/memo.m4a","/home/u/say \"hi\".wav"])",
      R"(single "/home/u/Müsik")",
      "cancelled null",
      "refused: invalid filter extension: *.exe",
      "refused: dialog option multiple must be true or false",
      "refused: dialog option filters must be a list",
      "done",
  };
  EXPECT_EQ(got(), expected);
  EXPECT_EQ(dialogs->requests().size(), 3u);  // refused options never reach the dialog

  gtk.ui->call([&] {
    gtk_widget_destroy(ui.window);
    ui.bridge.reset();
    g_object_unref(ui.context);
    return 0;
  });
}

// GTK's chooser as a user meets it: the dialog window over its parent, the filter by extension in
// any case, the Open and Cancel buttons.
TEST(FileDialogGtk, ChooserFiltersByExtensionAndAnswersTheChoiceOrCancel) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  if (const char* portal = std::getenv("GTK_USE_PORTAL"); portal && *portal == '1')
    GTEST_SKIP() << "GTK hands the chooser to the desktop portal, outside this process";
  auto& gtk = test_support::gtk_thread();
  test_support::TempDir dir;
  const auto memo = dir.path() / "memo.M4A", call = dir.path() / "call.wav", notes = dir.path() / "notes.txt";
  for (const auto& f : {memo, call, notes}) std::ofstream(f) << "x";

  GtkWidget* parent = nullptr;
  std::unique_ptr<platform::FileDialogs> dialogs;
  std::mutex mu;
  int answers = 0;
  std::optional<std::vector<std::string>> chosen;
  auto open = [&](platform::OpenFileOptions o) {
    gtk.ui->call([&] {
      dialogs->open_files("main", std::move(o), [&](std::optional<std::vector<std::string>> paths) {
        std::lock_guard lk(mu);
        ++answers;
        chosen = std::move(paths);
      });
      return 0;
    });
  };
  auto answered = [&](int n) {
    return eventually([&] {
      std::lock_guard lk(mu);
      return answers == n;
    });
  };
  // The chooser window once it is on screen (GTK's own, in this process).
  auto find_chooser = [&]() -> GtkWidget* {
    GtkWidget* found = nullptr;
    eventually([&] {
      found = gtk.ui->call([] {
        GtkWidget* w = nullptr;
        GList* tops = gtk_window_list_toplevels();
        for (GList* t = tops; t; t = t->next)
          if (GTK_IS_FILE_CHOOSER_DIALOG(t->data) && gtk_widget_get_mapped(GTK_WIDGET(t->data)))
            w = GTK_WIDGET(t->data);
        g_list_free(tops);
        return w;
      });
      return found != nullptr;
    });
    return found;
  };
  auto click = [&](GtkWidget* dlg, int response) {
    gtk.ui->call([&] {
      gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dlg), response)));
      return 0;
    });
  };

  gtk.ui->call([&] {
    parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(parent);
    dialogs = platform::make_gtk_file_dialogs(
        [&](const std::string& label) { return label == "main" ? GTK_WINDOW(parent) : nullptr; });
    return 0;
  });

  open({"Attach audio", true, false, {{"Audio", {"m4a", "wav"}}}, dir.path().string()});
  GtkWidget* dlg = find_chooser();
  ASSERT_NE(dlg, nullptr) << "no file chooser window appeared";
  gtk.ui->call([&] {
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dlg)), "Attach audio");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dlg)), GTK_WINDOW(parent));
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dlg)));
    GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dlg));
    EXPECT_STREQ(filter ? gtk_file_filter_get_name(filter) : nullptr, "Audio");
    for (const auto& [name, shown] : {std::pair{"memo.M4A", true}, {"call.wav", true}, {"notes.txt", false}}) {
      GtkFileFilterInfo info{};
      info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
      info.display_name = name;
      EXPECT_EQ(filter && gtk_file_filter_filter(filter, &info), shown) << name;
    }
    return 0;
  });
  // Everything the filter lets through, once the chooser has read the folder in the background:
  // the two audio files, not the text file.
  ASSERT_TRUE(eventually([&] {
    return gtk.ui->call([&] {
      gtk_file_chooser_select_all(GTK_FILE_CHOOSER(dlg));
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dlg));
      const guint n = g_slist_length(files);
      g_slist_free_full(files, g_free);
      return n == 2;
    });
  }));
  click(dlg, GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(answered(1));
  {
    std::lock_guard lk(mu);
    ASSERT_TRUE(chosen.has_value());
    std::vector<std::string> got = *chosen;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{call.string(), memo.string()}));
  }

  open({"Attach audio", false, false, {}, dir.path().string()});
  dlg = find_chooser();
  ASSERT_NE(dlg, nullptr);
  click(dlg, GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(answered(2));
  {
    std::lock_guard lk(mu);
    EXPECT_FALSE(chosen.has_value());
  }

  gtk.ui->call([&] {
    dialogs.reset();
    gtk_widget_destroy(parent);
    return 0;
  });
}

}  // namespace
}  // namespace file_dialog_test
