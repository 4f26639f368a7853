#pragma once
// Screens drawn with cairo, each with the words a reader should find on it: an English terminal
// listing, a light dialog on a dark desktop, a dark sidebar beside a light page, a Russian
// paragraph. Used by the recognition quality check and the capture benchmark.
#include <cairo.h>

#include <cstdint>
#include <cstdio>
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

// The screen's pixels as the capture holds them: RGBA rows, the fourth byte `fourth`.
inline std::vector<uint8_t> rgba_pixels(const Screen& s, uint8_t fourth = 255) {
  cairo_surface_t* surface = render(s);
  cairo_surface_flush(surface);
  std::vector<uint8_t> rgba(size_t(s.width) * s.height * 4);
  const int stride = cairo_image_surface_get_stride(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const uint8_t* p = data + y * stride + x * 4;  // B G R x
      uint8_t* q = &rgba[(size_t(y) * s.width + x) * 4];
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
      q[3] = fourth;
    }
  cairo_surface_destroy(surface);
  return rgba;
}

// The expected words not found as whole words in `text` (punctuation around them ignored), in order.
inline std::vector<std::string> missed_words(const std::vector<std::string>& expected, const std::string& text) {
  std::multiset<std::string> found;
  std::istringstream in(text);
  auto strip = [](std::string w) {
    const std::string punct = ".,:;!?\"'()[]«»";
    while (!w.empty() && punct.find(w.back()) != std::string::npos) w.pop_back();
    while (!w.empty() && punct.find(w.front()) != std::string::npos) w.erase(0, 1);
    return w;
  };
  for (std::string w; in >> w;) found.insert(strip(w));
  std::vector<std::string> missed;
  for (auto& w : expected) {
    auto it = found.find(strip(w));
    if (it != found.end())
      found.erase(it);
    else
      missed.push_back(w);
  }
  return missed;
}

// Share of the expected words found as whole words in `text` (punctuation around them ignored).
inline double recall(const std::vector<std::string>& expected, const std::string& text) {
  if (expected.empty()) return 1.0;
  return double(expected.size() - missed_words(expected, text).size()) / double(expected.size());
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
  {
    // Russian and English lines on one page, most of them English: each line in its own script.
    Screen s{"russian lines among english ones", 1280, 420, 0xffffff, {}, {}};
    const char* lines[] = {
        "Release checklist for the storage migration",
        "Встреча с командой назначена на четверг",
        "Run the integration tests on the staging cluster",
        "Update the deployment notes and the changelog",
        "Проверить отчёт о расходах до пятницы",
        "Send the invoice to the customer by Monday",
    };
    double y = 50;
    for (auto* l : lines) {
      s.runs.push_back({30, y, 17, 0x1a1a1a, l});
      y += 45;
    }
    out.push_back(s);
  }
  {
    // Capitals and short words are where Latin text gets read in Cyrillic look-alikes.
    Screen s{"dark terminal of capitals", 1280, 480, 0x101010, {}, {}};
    const char* lines[] = {
        "$ env | grep -E 'MAX|TOP|HOST'",
        "MAX_RETRIES=3 TOP_N=10 HOST=cache.example.com MODE=ACTIVE",
        "ECHO OK: COMMIT 4C5D6E7 ON MAIN (HEAD) - TOTAL 12 MB",
        "PORT 8080 OPEN  PORT 443 CLOSED  PORT 22 FILTERED",
        "WARN: TOKEN EXPIRES AT 10:45, REFRESH ACCESS TOKEN",
        "ERROR: MAX HEAP EXCEEDED IN CORE MODULE (EXIT CODE 137)",
        "STATUS: OK   MEMORY: 74%   CPU: 12%   TEMP: 61C",
        "$ echo $TERM $EDITOR",
        "xterm-256color vim",
    };
    double y = 40;
    for (auto* l : lines) {
      s.runs.push_back({16, y, 14, 0xc0c0c0, l, true});
      y += 26;
    }
    out.push_back(s);
  }
  {
    Screen s{"table of short cells", 1280, 400, 0xffffff, {{0, 0, 1280, 44, 0xeef0f3}}, {}};
    const char* cols[] = {"ID", "Name", "Status", "Type", "Region", "Code"};
    const char* rows[][6] = {
        {"A-101", "Acme", "OK", "TOP", "EMEA", "XO"},     {"A-102", "Cosmo", "HOT", "NEW", "APAC", "MAX"},
        {"A-103", "Mock", "OK", "POP", "AMER", "COM"},    {"A-104", "Orca", "CLOSED", "HEX", "EMEA", "TEXT"},
        {"A-105", "Texas", "OPEN", "ECHO", "MEA", "CAT"},
    };
    for (int c = 0; c < 6; ++c) s.runs.push_back({24.0 + 150 * c, 28, 14, 0x404040, cols[c]});
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 6; ++c) s.runs.push_back({24.0 + 150 * c, 80.0 + 40 * r, 14, 0x202020, rows[r][c]});
    out.push_back(s);
  }
  {
    Screen s{"short interface labels", 1280, 300, 0xf2f2f2, {}, {}};
    const char* labels[] = {"OK",   "Cancel", "Apply", "TOP",  "NEW", "MORE", "ESC", "HEX",
                            "ECHO", "Copy",   "Cut",   "Exit", "COM", "POST", "PUT", "CMYK"};
    for (int i = 0; i < 16; ++i) s.runs.push_back({30.0 + 150 * (i % 8), 60.0 + 80 * (i / 8), 13, 0x202020, labels[i]});
    out.push_back(s);
  }
  {
    // A log in a monospaced font: times and names with zeros, which read as letters ("[o9: 00: 1)",
    // "worker-@") when a line is cut into pieces and each piece is read without the others.
    Screen s{"log lines with times", 1280, 300, 0x1e1e1e, {}, {}};
    const char* rest[] = {"cache server release orders", "client review roadmap",   "deploy meeting customer",
                          "report priority contract",    "feedback server invoice", "storage planning budget",
                          "migration design request",    "update schedule worker"};
    for (int i = 0; i < 8; ++i) {
      char head[48];
      std::snprintf(head, sizeof head, "[09:%02d:%02d] worker-%d ", 10 + i * 7, 40 - i * 5, i % 3);
      s.runs.push_back({12, 26.0 + 22 * i, 14, 0xd0d0d0, std::string(head) + rest[i], true});
    }
    out.push_back(s);
  }
  {
    // A window only one line tall on a dark desktop, under its title bar: the desktop beside it
    // must not frame the line so that it is taken for a picture.
    Screen s{"one-line window on a dark desktop",
             1920,
             1080,
             0x000000,
             {{100, 100, 1002, 20, 0x98b9e2}, {101, 120, 1000, 120, 0xffffff}},
             {}};
    s.runs.push_back({141, 210, 44, 0x000000, "plain marmalade recipe"});
    out.push_back(s);
  }
  {
    // White text on a coloured status bar under a light page, the bar's top inside a tile row the
    // page shares: the tops of its letters must not be measured against the page's ground.
    Screen s{"status bar under a light page", 1280, 720, 0xfafafa, {{0, 692, 1280, 28, 0x007acc}}, {}};
    s.runs.push_back({70, 640, 15, 0x202020, "review the storage migration with the platform team", true});
    s.runs.push_back({70, 666, 15, 0x202020, "release notes for the customer meeting", true});
    s.runs.push_back({24, 711, 13, 0xffffff, "main"});
    s.runs.push_back({700, 711, 13, 0xffffff, "Spaces: 4"});
    s.runs.push_back({820, 711, 13, 0xffffff, "UTF-8"});
    s.runs.push_back({1000, 711, 13, 0xffffff, "Ln 25, Col 40"});
    out.push_back(s);
  }
  return out;
}

}  // namespace test_support
