// Audio files reaching the Voice Notes view of the real main window under the test session's X
// server: picked in GTK's chooser through "Attach audio", or dragged in from another application.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "analytics/db/analytics_db.h"
#include "app/window_defs.h"
#include "settings/settings_file.h"
#include "support/fixtures.h"
#include "support/db_test_support.h"
#include "support/gtk_thread.h"
#include "support/main_page.h"
#include "support/real_app.h"
#include "support/seeded_data.h"
#include "support/test_support.h"

// Xlib's macros (None, Status, ...) last, after every header of ours.
#include <gdk/gdkx.h>

#include "support/xdnd_source.h"

using namespace app_lib;
using test_support::RealApp;
using namespace test_support::main_page;

namespace {

// A settled user's main window on its Voice Notes view, and a folder of files to offer it.
struct VoiceNotesWindow {
  test_support::TempDir tmp;
  test_support::ScopedEnv home{"HOME", tmp.path().string()};
  db_test::FakeKeys keys;
  std::filesystem::path in = tmp / "recordings";
  std::unique_ptr<RealApp> real;

  bool open() {
    test_support::settle_first_run();
    std::filesystem::create_directories(in);
    for (const char* name : {"memo one.m4a", "call.WAV", "notes.txt"}) std::ofstream(in / name) << "x";
    const RealApp::Options shown = RealApp::Options::signed_in_main_window();
    real = std::make_unique<RealApp>(tmp / "data", keys.source(), shown);
    return RealApp::wait_until([&] { return real->loaded("main") && !view_ids(*real).empty(); }) &&
           open_view(*real, "voice_notes") && RealApp::wait_until([&] {
             return real->eval("main", "String(!!document.querySelector('[data-testid=\"attach\"]'))") == "true";
           });
  }
  bool imported() const {
    const auto c = real->calls("main");
    return std::find(c.begin(), c.end(), "voice_note_import") != c.end();
  }
};

// GTK's chooser window once it is on screen.
GtkWidget* shown_chooser() {
  return test_support::gtk_thread().ui->call([] {
    GtkWidget* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t; t = t->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(t->data) && gtk_widget_get_mapped(GTK_WIDGET(t->data)))
        found = GTK_WIDGET(t->data);
    g_list_free(tops);
    return found;
  });
}

// The main window on screen: its X window and its centre in root coordinates.
struct OnScreen {
  Window xid = 0;
  int x = 0, y = 0;
};
OnScreen main_window() {
  const std::string title = window_definitions().front().title;
  return test_support::gtk_thread().ui->call([&] {
    OnScreen out;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t; t = t->next) {
      GtkWidget* w = GTK_WIDGET(t->data);
      if (!GTK_IS_WINDOW(w) || !gtk_widget_get_mapped(w) || title != gtk_window_get_title(GTK_WINDOW(w))) continue;
      GdkWindow* gw = gtk_widget_get_window(w);
      int ox = 0, oy = 0;
      gdk_window_get_origin(gw, &ox, &oy);
      out.xid = gdk_x11_window_get_xid(gw);
      out.x = ox + gtk_widget_get_allocated_width(w) / 2;
      out.y = oy + gtk_widget_get_allocated_height(w) / 2;
    }
    g_list_free(tops);
    return out;
  });
}

}  // namespace

TEST(VoiceNoteFiles, AttachOpensTheChooserOverTheMainWindowAndImportsTheChosenFiles) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  if (const char* portal = std::getenv("GTK_USE_PORTAL"); portal && *portal == '1')
    GTEST_SKIP() << "GTK hands the chooser to the desktop portal, outside this process";
  VoiceNotesWindow w;
  ASSERT_TRUE(w.open());
  ASSERT_EQ(w.real->eval("main", "document.querySelector('[data-testid=\"attach\"]').click(), 'clicked'"), "clicked");

  GtkWidget* dlg = nullptr;
  ASSERT_TRUE(RealApp::wait_until([&] { return (dlg = shown_chooser()) != nullptr; })) << "no file chooser appeared";
  auto& ui = *test_support::gtk_thread().ui;
  ui.call([&] {
    GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(dlg));
    EXPECT_STREQ(parent ? gtk_window_get_title(parent) : nullptr, window_definitions().front().title.c_str());
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dlg)), "Attach audio");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(dlg);
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(fc));
    // The page's audio filter, in any case.
    GtkFileFilter* filter = gtk_file_chooser_get_filter(fc);
    for (const auto& [name, shown] : {std::pair{"memo one.m4a", true}, {"call.WAV", true}, {"notes.txt", false}}) {
      GtkFileFilterInfo info{};
      info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
      info.display_name = name;
      EXPECT_EQ(filter && gtk_file_filter_filter(filter, &info), shown) << name;
    }
    gtk_file_chooser_set_current_folder(fc, w.in.c_str());
    return 0;
  });
  // Everything the filter lets through, once the chooser has read the folder in the background:
  // the two audio files, not the text file.
  ASSERT_TRUE(RealApp::wait_until([&] {
    return ui.call([&] {
      gtk_file_chooser_select_all(GTK_FILE_CHOOSER(dlg));
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dlg));
      const guint n = g_slist_length(files);
      g_slist_free_full(files, g_free);
      return n == 2;
    });
  }));
  ui.call([&] {
    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dlg), GTK_RESPONSE_ACCEPT)));
    return 0;
  });

  ASSERT_TRUE(RealApp::wait_until([&] { return w.imported(); })) << "the chosen files never reached the import";
  EXPECT_EQ(shown_chooser(), nullptr);
  // The page never fell back to a typed path.
  EXPECT_EQ(w.real->eval("main", "String(!!document.querySelector('[aria-label=\"Audio file path\"]'))"), "false");
}

TEST(VoiceNoteFiles, FilesDraggedInFromAnotherApplicationReachThePageWithTheirPathsAndAreImported) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  test_support::XdndSource from;
  if (!from.ok()) GTEST_SKIP() << "cannot open a second X connection";
  VoiceNotesWindow w;
  ASSERT_TRUE(w.open());
  // The page's own view of the drag, beside the view's handler.
  w.real->eval("main",
               "window.__seen = []; for (const e of ['drag-enter', 'drag-over', 'drag-drop'])"
               " window.__ORVO__.listen(e, (p) => window.__seen.push(e + ' ' + JSON.stringify(p)))"
               ".then(() => { window.__listening = (window.__listening || 0) + 1; }); 'ok'");
  ASSERT_TRUE(RealApp::wait_until([&] { return w.real->eval("main", "String(window.__listening)") == "3"; }));

  const OnScreen target = main_window();
  ASSERT_NE(target.xid, 0u) << "the main window is not on screen";
  const std::string one = (w.in / "memo one.m4a").string(), two = (w.in / "call.WAV").string();
  auto r = from.drag(target.xid, target.x, target.y,
                     "file://" + (w.in / "memo%20one.m4a").string() + "\r\nfile://" + two + "\r\n");
  EXPECT_TRUE(r.accepted);
  EXPECT_TRUE(r.finished) << "the window never finished the drop";
  EXPECT_GE(r.data_requests, 2) << "the list is read as the drag enters and again on the drop";

  ASSERT_TRUE(RealApp::wait_until([&] { return w.imported(); })) << "the dropped files never reached the import";
  const std::string paths = R"({"paths":[")" + one + R"(",")" + two + R"("]})";
  const auto seen = w.real->eval("main", "window.__seen.join('\\n')").value_or("");
  EXPECT_NE(seen.find("drag-enter " + paths), std::string::npos) << seen;
  EXPECT_NE(seen.find("drag-drop " + paths), std::string::npos) << seen;
}

namespace {

std::string note_status(const std::filesystem::path& data, const app_lib::sqlite::KeySource& keys) {
  auto conn = app_lib::analytics_db::open_db(data, keys);
  if (!conn) return "";
  auto st = conn->prepare("SELECT process_status FROM audio_sources ORDER BY id LIMIT 1");
  if (!st) return "";
  auto row = st->step();
  return row && *row ? st->column_text(0) : "";
}

}  // namespace

TEST(VoiceNoteFiles, AnAttachedSpeechRecordingIsTranscribedWithTheModelInTheCache) {
  if (!test_support::have_display()) GTEST_SKIP() << "needs an X display";
  std::optional<test_support::DisplayLock> display;  // outlives the window
  VoiceNotesWindow w;
  const std::filesystem::path data = w.tmp / "data";
  const std::filesystem::path model_dir = data / ".whisper_cache" / "whisper-base-multilang-v1";
  std::filesystem::create_directories(model_dir);
  test_support::make_tiny_whisper_model(model_dir / "ggml-base.bin");
  // The tiny model knows English only.
  ASSERT_TRUE(storage::update_settings([](AppSettings& s) { s.voice_notes_language = "en"; }));
  const auto speech = w.tmp / "speech.wav";
  test_support::run_program({"espeak-ng", "-w", speech.string(), "remember to call the dentist tomorrow"});
  display = test_support::lock_display();  // what came before needs no display
  ASSERT_TRUE(w.open());
  ASSERT_EQ(w.real->eval("main", "window.__ORVO__.invoke('voice_note_import', {paths: [" +
                                     json::to_text(speech.string()) +
                                     "]}).then(r => { window.__imported = JSON.stringify(r); }), 'sent'"),
            "sent");
  ASSERT_TRUE(RealApp::wait_until([&] { return w.real->eval("main", "String(window.__imported)") != "undefined"; }));
  EXPECT_NE(w.real->eval("main", "window.__imported").value_or("").find(R"("status":"imported")"), std::string::npos);
  ASSERT_TRUE(RealApp::wait_until([&] { return note_status(data, w.keys.source()) == "transcribed"; },
                                  std::chrono::seconds(240)))
      << note_status(data, w.keys.source());
  // The view lists it.
  EXPECT_TRUE(RealApp::wait_until([&] {
    return w.real->eval("main", "String(document.querySelectorAll('[data-testid=\"voice-note\"]').length)") == "1";
  }));
}

// This build's normal state has no model host: an attached recording waits, saying so on its card,
// and the speech model copied into its folder by hand transcribes it without a restart.
TEST(VoiceNoteFiles, WithoutTheSpeechModelANoteWaitsAndTheModelPlacedByHandTranscribesIt) {
  if (!test_support::have_display()) GTEST_SKIP() << "needs an X display";
  std::optional<test_support::DisplayLock> display;  // outlives the window
  VoiceNotesWindow w;
  const std::filesystem::path data = w.tmp / "data";
  ASSERT_TRUE(storage::update_settings([](AppSettings& s) { s.voice_notes_language = "en"; }));
  const auto speech = w.tmp / "speech.wav";
  test_support::run_program({"espeak-ng", "-w", speech.string(), "remember to call the dentist tomorrow"});
  const auto tiny = w.tmp / "tiny-ggml-base.bin";
  test_support::make_tiny_whisper_model(tiny);
  display = test_support::lock_display();  // what came before needs no display
  ASSERT_TRUE(w.open());
  ASSERT_EQ(w.real->eval("main", "window.__ORVO__.invoke('voice_note_import', {paths: [" +
                                     json::to_text(speech.string()) +
                                     "]}).then(r => { window.__imported = JSON.stringify(r); }), 'sent'"),
            "sent");
  ASSERT_TRUE(RealApp::wait_until([&] { return w.real->eval("main", "String(window.__imported)") != "undefined"; }));
  // Imported behind the view's back: opened again, as a user comes back to it, it lists the note.
  ASSERT_TRUE(open_view(*w.real, "dashboard"));
  ASSERT_TRUE(open_view(*w.real, "voice_notes"));
  const std::string state = "String(document.querySelector('[data-testid=\"note-state\"]')?.textContent)";
  ASSERT_TRUE(RealApp::wait_until([&] { return w.real->eval("main", state) == "Waiting for the speech model"; }))
      << w.real->eval("main", state).value_or("");
  EXPECT_EQ(note_status(data, w.keys.source()), "pending");
  w.real->snapshot("main", test_support::screenshot_dir("voice-note-model") / "waiting.png");

  // Copied in as a user would: the file appears whole under its name.
  const std::filesystem::path model_dir = data / ".whisper_cache" / "whisper-base-multilang-v1";
  std::filesystem::create_directories(model_dir);
  std::filesystem::copy_file(tiny, model_dir / "ggml-base.bin.copying");
  std::filesystem::rename(model_dir / "ggml-base.bin.copying", model_dir / "ggml-base.bin");
  ASSERT_TRUE(RealApp::wait_until([&] { return note_status(data, w.keys.source()) == "transcribed"; },
                                  std::chrono::seconds(240)))
      << note_status(data, w.keys.source());
  EXPECT_TRUE(RealApp::wait_until([&] {
    const auto s = w.real->eval("main", state).value_or("");
    return s != "Waiting for the speech model" && s != "Queued";
  })) << w.real->eval("main", state).value_or("");
  w.real->snapshot("main", test_support::screenshot_dir("voice-note-model") / "transcribed.png");
}

// The phone-inbox route: the folder is set up from the card, a recording is copied into it, and
// "Sync now" turns it into a note that is transcribed.
TEST(VoiceNoteFiles, ARecordingCopiedIntoTheInboxFolderBecomesANoteOnSyncNow) {
  if (!test_support::have_display()) GTEST_SKIP() << "needs an X display";
  std::optional<test_support::DisplayLock> display;  // outlives the window
  VoiceNotesWindow w;
  const std::filesystem::path data = w.tmp / "data";
  const std::filesystem::path model_dir = data / ".whisper_cache" / "whisper-base-multilang-v1";
  std::filesystem::create_directories(model_dir);
  test_support::make_tiny_whisper_model(model_dir / "ggml-base.bin");
  ASSERT_TRUE(storage::update_settings([](AppSettings& s) { s.voice_notes_language = "en"; }));
  const auto speech = w.tmp / "speech.wav";
  test_support::run_program({"espeak-ng", "-w", speech.string(), "remember to call the dentist tomorrow"});
  display = test_support::lock_display();  // what came before needs no display
  ASSERT_TRUE(w.open());
  auto click = [&](const std::string& testid) {
    const std::string b = "document.querySelector('[data-testid=\"" + testid + "\"]')";
    return RealApp::wait_until([&] {
      return w.real->eval("main", "(() => { const b = " + b +
                                      "; if (!b || b.disabled) return 'no'; b.click(); return 'ok'; })()") == "ok";
    });
  };
  ASSERT_TRUE(click("inbox-setup"));
  const std::filesystem::path inbox = w.tmp / "ORVO Voice Inbox";
  ASSERT_TRUE(RealApp::wait_until([&] { return std::filesystem::is_directory(inbox); }));
  std::filesystem::copy_file(speech, inbox / "phone memo.wav");
  ASSERT_TRUE(click("inbox-sync"));
  ASSERT_TRUE(RealApp::wait_until([&] {
    return w.real->eval("main", "String(document.querySelector('[data-testid=\"inbox-status\"]')?.textContent)")
        .value_or("")
        .starts_with("Added 1 recording");
  })) << w.real->eval("main", "String(document.querySelector('[data-testid=\"inbox-status\"]')?.textContent)")
             .value_or("");
  ASSERT_TRUE(RealApp::wait_until(
      [&] {
        const auto s = note_status(data, w.keys.source());
        return s == "transcribed" || s == "ok";
      },
      std::chrono::seconds(240)))
      << note_status(data, w.keys.source());
  EXPECT_TRUE(RealApp::wait_until([&] {
    return w.real->eval("main", "String(document.querySelectorAll('[data-testid=\"voice-note\"]').length)") == "1";
  }));
}
