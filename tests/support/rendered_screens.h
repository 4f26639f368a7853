#pragma once
// Screens drawn with cairo, each with the words a reader should find on it: an English terminal
// listing, a light dialog on a dark desktop, a dark sidebar beside a light page, a Russian
// paragraph. Used by the recognition quality check and the capture benchmark.
#include <cairo.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

struct TextRun {
  double x, y, size;
  uint32_t rgb;
  std::string text;
  bool mono = false;
};
struct Panel {
  double x, y, w, h;
  uint32_t rgb;
};
struct Screen {
  std::string name;
  int width = 1280, height = 720;
  uint32_t background = 0xffffff;
  std::vector<Panel> panels;
  std::vector<TextRun> runs;
  // Every word of the runs, the recall's denominator.
  std::vector<std::string> words() const {
    std::vector<std::string> out;
    for (auto& r : runs) {
      std::istringstream in(r.text);
      for (std::string w; in >> w;) out.push_back(w);
    }
    return out;
  }
};

inline void set_rgb(cairo_t* cr, uint32_t rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
}

// Draws the screen into a cairo surface (the caller destroys it).
inline cairo_surface_t* render(const Screen& s) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, s.width, s.height);
  cairo_t* cr = cairo_create(surface);
  set_rgb(cr, s.background);
  cairo_paint(cr);
  for (auto& p : s.panels) {
    set_rgb(cr, p.rgb);
    cairo_rectangle(cr, p.x, p.y, p.w, p.h);
    cairo_fill(cr);
  }
  for (auto& r : s.runs) {
    set_rgb(cr, r.rgb);
    cairo_select_font_face(cr, r.mono ? "DejaVu Sans Mono" : "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, r.size);
    cairo_move_to(cr, r.x, r.y);
    cairo_show_text(cr, r.text.c_str());
  }
  cairo_destroy(cr);
  return surface;
}

// Share of the expected words found as whole words in `text` (punctuation around them ignored).
inline double recall(const std::vector<std::string>& expected, const std::string& text) {
  std::multiset<std::string> found;
  std::istringstream in(text);
  auto strip = [](std::string w) {
    const std::string punct = ".,:;!?\"'()[]«»";
    while (!w.empty() && punct.find(w.back()) != std::string::npos) w.pop_back();
    while (!w.empty() && punct.find(w.front()) != std::string::npos) w.erase(0, 1);
    return w;
  };
  for (std::string w; in >> w;) found.insert(strip(w));
  size_t hits = 0;
  for (auto& w : expected) {
    auto it = found.find(strip(w));
    if (it != found.end()) {
      ++hits;
      found.erase(it);
    }
  }
  return expected.empty() ? 1.0 : double(hits) / double(expected.size());
}

inline std::vector<Screen> quality_screens() {
  std::vector<Screen> out;
  {
    Screen s{"english terminal listing", 1280, 420, 0x1e1e1e, {}, {}};
    const char* lines[] = {
        "$ ls -la scripts",
        "-rwxr-xr-x 1 anna staff 4096 Mar 3 10:42 build.sh",
        "-rw-r--r-- 1 anna staff 1830 Mar 3 09:15 deploy.yaml",
        "drwxr-xr-x 4 anna staff 4096 Feb 27 18:01 fixtures",
        "$ grep MAX_ATTEMPTS config.env",
        "MAX_ATTEMPTS=5 RETRY_DELAY=30 TIMEOUT=120",
        "$ git status",
        "On branch main, nothing to commit, working tree clean",
    };
    double y = 40;
    for (auto* l : lines) {
      s.runs.push_back({20, y, 17, 0xd4d4d4, l, true});
      y += 30;
    }
    out.push_back(s);
  }
  {
    Screen s{"light dialog on a dark desktop", 1280, 720, 0x202428, {}, {}};
    s.panels.push_back({390, 220, 520, 260, 0xf2f2f2});
    s.runs = {
        {40, 60, 16, 0xe8e8e8, "Documents"},
        {40, 140, 16, 0xe8e8e8, "Downloads"},
        {40, 220, 16, 0xe8e8e8, "Trash"},
        {420, 270, 20, 0x202020, "Save changes to the quarterly budget?"},
        {420, 320, 16, 0x303030, "Your changes will be lost if you close"},
        {420, 350, 16, 0x303030, "without saving the spreadsheet first."},
        {470, 440, 17, 0x202020, "Cancel"},
        {610, 440, 17, 0x202020, "Discard"},
        {760, 440, 17, 0x202020, "Save"},
    };
    out.push_back(s);
  }
  {
    Screen s{"dark sidebar beside a light page", 1280, 720, 0xffffff, {}, {}};
    s.panels.push_back({0, 0, 260, 720, 0x2b2d31});
    const char* items[] = {"Inbox", "Starred", "Drafts", "Archive", "Calendar", "Contacts", "Settings"};
    double y = 60;
    for (auto* i : items) {
      s.runs.push_back({30, y, 17, 0xdcdcdc, i});
      y += 50;
    }
    s.runs.push_back({300, 60, 24, 0x111111, "Weekly planning notes"});
    s.runs.push_back({300, 110, 16, 0x222222, "Review the migration plan with the platform team"});
    s.runs.push_back({300, 140, 16, 0x222222, "Prepare slides for Thursday and book the meeting room"});
    s.runs.push_back({300, 170, 16, 0x222222, "Follow up on invoices from the supplier"});
    out.push_back(s);
  }
  {
    Screen s{"russian paragraph", 1280, 360, 0xffffff, {}, {}};
    const char* lines[] = {
        "Вчера вечером мы обсуждали план работы на следующую неделю.",
        "Нужно подготовить отчёт для руководства и проверить расходы.",
        "Встреча с командой назначена на четверг в десять часов утра.",
        "Пожалуйста, пришлите замечания к документу до среды.",
    };
    double y = 60;
    for (auto* l : lines) {
      s.runs.push_back({30, y, 19, 0x1a1a1a, l});
      y += 50;
    }
    out.push_back(s);
  }
  return out;
}

}  // namespace test_support
