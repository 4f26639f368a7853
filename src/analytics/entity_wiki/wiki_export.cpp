#include "analytics/entity_wiki/wiki_export.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "analytics/db/analytics_db.h"
#include "base/file_io.h"
#include "base/text_util.h"
#include "json/json.h"

namespace app_lib::analytics::entity_wiki::wiki_export {

namespace fs = std::filesystem;
using analytics_db::EntityRow;
using file_io::UniqueFd;

std::string slugify(std::string_view name) {
  std::string out;
  bool dash = false;
  for (char c : text_util::to_lower_unicode(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      const bool sep = dash && !out.empty();
      if (out.size() + sep + 1 > kMaxSlugBytes) break;
      if (sep) out += '-';
      dash = false;
      out += c;
    } else {
      dash = true;
    }
  }
  return out.empty() ? std::string("entity") : out;
}

std::vector<std::string> unique_slugs(const std::vector<std::string>& names, std::set<std::string> taken) {
  std::vector<std::string> out;
  out.reserve(names.size());
  std::map<std::string, uint64_t> next;  // the next number to try per plain slug
  for (const auto& name : names) {
    std::string slug = slugify(name);
    if (taken.insert(slug).second) {
      out.push_back(std::move(slug));
      continue;
    }
    uint64_t& n = next.try_emplace(slug, 2).first->second;
    std::string numbered;
    do numbered = fmt::format("{}-{}", slug, n++);
    while (!taken.insert(numbered).second);
    out.push_back(std::move(numbered));
  }
  return out;
}

std::vector<TypeGroup> group_by_type(const std::vector<EntityRow>& entities, const std::set<std::string>& taken) {
  std::map<std::string, std::vector<size_t>> by_type;
  for (size_t i = 0; i < entities.size(); ++i) by_type[entities[i].entity_type].push_back(i);
  std::vector<std::string> types;
  for (const auto& [type, members] : by_type) types.push_back(type);
  const std::vector<std::string> slugs = unique_slugs(types, taken);
  std::vector<TypeGroup> out;
  size_t i = 0;
  for (auto& [type, members] : by_type) out.push_back({type, slugs[i++], std::move(members)});
  return out;
}

std::string rfc3339_utc(int64_t t) {
  auto text = rfc3339_utc_in_range(t);
  return text ? std::move(*text) : std::to_string(t);
}

std::optional<std::string> rfc3339_utc_in_range(int64_t t) {
  constexpr int64_t kFirst = -62'167'219'200;  // 0000-01-01T00:00:00Z
  constexpr int64_t kLast = 253'402'300'799;   // 9999-12-31T23:59:59Z
  if (t < kFirst || t > kLast) return std::nullopt;
  int64_t days = t / 86'400;
  int64_t secs = t % 86'400;
  if (secs < 0) {
    secs += 86'400;
    --days;
  }
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), secs / 3600, secs / 60 % 60, secs % 60);
}

namespace {

std::string_view trimmed(std::string_view s) { return text_util::trim_unicode(s); }

// The elements of a page column; empty when it is not a JSON array.
json::Array elements(std::string_view column) {
  auto v = json::parse_value(column);
  if (!v || !v->is_array()) return {};
  return std::move(v->get_array());
}

// The string elements with text, written as stored, under their heading; nothing when none.
void string_section(std::string& out, std::string_view heading, std::string_view column) {
  std::string lines;
  for (const json::Value& e : elements(column))
    if (e.is_string() && !trimmed(e.get_string()).empty()) lines += fmt::format("- {}\n", e.get_string());
  if (lines.empty()) return;
  out += fmt::format("## {}\n\n", heading);
  out += lines;
  out += '\n';
}

std::string member_text(const json::Value& e, std::string_view key) {
  const json::Value* v = e.find(key);
  return v && v->is_string() ? std::string(trimmed(v->get_string())) : std::string();
}

std::string lower(std::string_view s) { return text_util::to_lower_unicode(s); }

}  // namespace

std::string render_entity_page(const EntityRow& e) {
  std::string out = fmt::format("# {}\n\n", e.canonical_name);
  out += fmt::format("- **Type:** {}\n- **Sources:** {}\n- **Last updated:** {}\n", e.entity_type, e.sources_count,
                     rfc3339_utc(e.last_updated));
  if (!e.aliases.empty()) out += fmt::format("- **Aliases:** {}\n", fmt::join(e.aliases, ", "));
  out += '\n';
  if (auto def = trimmed(e.definition); !def.empty()) out += fmt::format("## Definition\n\n{}\n\n", def);

  if (auto facts = elements(e.key_facts_json); !facts.empty()) {
    out += "## Key facts\n\n";
    for (const json::Value& f : facts) {
      const std::string text = member_text(f, "text");
      if (text.empty()) continue;
      const json::Value* ref = f.find("episode_ref");
      if (ref && ref->is_string() && !ref->get_string().empty())
        out += fmt::format("- {} _(ep: {})_\n", text, ref->get_string());
      else
        out += fmt::format("- {}\n", text);
    }
    out += '\n';
  }
  if (auto related = elements(e.related_json); !related.empty()) {
    out += "## Related\n\n";
    for (const json::Value& r : related) {
      const std::string name = member_text(r, "name");
      if (name.empty()) continue;
      const std::string note = member_text(r, "note");
      out += note.empty() ? fmt::format("- [[{}]]\n", name) : fmt::format("- [[{}]] \u2014 {}\n", name, note);
    }
    out += '\n';
  }
  string_section(out, "Open questions", e.open_questions_json);
  string_section(out, "Contradictions", e.contradictions_json);
  return out;
}

std::string render_type_page(const TypeGroup& group, const std::vector<EntityRow>& entities,
                             const std::vector<std::string>& slugs) {
  std::vector<size_t> order = group.members;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (entities[a].sources_count != entities[b].sources_count)
      return entities[a].sources_count > entities[b].sources_count;
    return lower(entities[a].canonical_name) < lower(entities[b].canonical_name);
  });
  std::string out = fmt::format("# Type: {}\n\n{} entities.\n\n", group.entity_type, group.members.size());
  for (size_t i : order)
    out += fmt::format("- [{}](../{}.md) \u2014 sources: {}\n", entities[i].canonical_name, slugs[i],
                       entities[i].sources_count);
  return out;
}

std::string render_index_page(const std::vector<EntityRow>& entities, const std::vector<std::string>& slugs,
                              const std::vector<TypeGroup>& groups, int64_t build_time) {
  std::string out = "# Tallowen Entity Wiki\n\n";
  out += fmt::format("Auto-generated by Tallowen. {} entities, {} types. Last build: {}.\n\n", entities.size(),
                     groups.size(), rfc3339_utc(build_time));
  out += "> This file is the vault marker. A re-export\n";
  out += "> overwrites every `*.md` in the root and the `_by_type/` folder.\n\n";
  out += "## By type\n\n";
  for (const auto& g : groups)
    out += fmt::format("- [{}]({}/{}.md) \u2014 {}\n", g.entity_type, kTypeFolder, g.slug, g.members.size());
  out += "\n## All entities (alphabetical)\n\n";
  std::vector<std::pair<std::string, size_t>> order;
  order.reserve(entities.size());
  for (size_t i = 0; i < entities.size(); ++i) order.emplace_back(lower(entities[i].canonical_name), i);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, i] : order)
    out += fmt::format("- [{}]({}.md) \u2014 _{}_, sources: {}\n", entities[i].canonical_name, slugs[i],
                       entities[i].entity_type, entities[i].sources_count);
  return out;
}

// ---- the target folder, always through descriptors and never through a symbolic link ----

namespace {

Error io_error(std::string context, int code) { return Error(std::move(context), file_io::os_error(code)); }
// A plain file-system error naming its path.
Error plain_io_error(const fs::path& p, int code) {
  return Error(fmt::format("{}: {}", p.string(), file_io::os_error(code).message()), file_io::os_error(code));
}

std::optional<struct stat> lstat_at(int dir, const char* name) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

// The entry names of an open folder, "." and ".." left out.
Result<std::vector<std::string>, int> list_names(int dir) {
  const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return unexpected(errno);
  DIR* d = ::fdopendir(copy);
  if (!d) {
    const int e = errno;
    ::close(copy);
    return unexpected(e);
  }
  ::rewinddir(d);
  std::vector<std::string> out;
  errno = 0;
  while (const dirent* ent = ::readdir(d)) {
    const std::string_view n = ent->d_name;
    if (n != "." && n != "..") out.emplace_back(n);
    errno = 0;
  }
  const int e = errno;
  ::closedir(d);
  if (e != 0) return unexpected(e);
  return out;
}

// Removes the folder `name` in `parent` with everything in it; links inside are removed, not
// followed. `shown` is its path for messages.
Res<void> remove_tree_at(int parent, const std::string& name, const fs::path& shown, int depth = 0) {
  constexpr int kMaxDepth = 64;
  UniqueFd dir(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir || depth > kMaxDepth)
    return unexpected(io_error(fmt::format("remove {}", shown.string()), dir ? ELOOP : errno));
  auto names = list_names(dir.get());
  if (!names) return unexpected(io_error(fmt::format("remove {}", shown.string()), names.error()));
  for (const auto& n : *names) {
    auto st = lstat_at(dir.get(), n.c_str());
    if (st && S_ISDIR(st->st_mode)) {
      if (auto r = remove_tree_at(dir.get(), n, shown / n, depth + 1); !r) return r;
    } else if (::unlinkat(dir.get(), n.c_str(), 0) != 0 && errno != ENOENT) {
      return unexpected(io_error(fmt::format("remove {}", (shown / n).string()), errno));
    }
  }
  dir.reset();
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    return unexpected(io_error(fmt::format("remove {}", shown.string()), errno));
  return {};
}

// Creates or truncates `name` in `dir` and writes `text`; a link in its place is refused.
Result<void, int> write_at(int dir, const std::string& name, std::string_view text) {
  UniqueFd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return unexpected(errno);
  if (auto w = file_io::write_all(fd.get(), text); !w) return unexpected(file_io::os_code(w.error()));
  if (auto c = fd.close(); !c) return unexpected(file_io::os_code(c.error()));
  return {};
}

bool is_page_name(std::string_view n) { return n.size() > 3 && n.ends_with(".md") && n != ".md"; }

constexpr std::string_view kIndexHeader = "# Tallowen Entity Wiki\n\n";
constexpr std::string_view kIndexMarker = "> This file is the vault marker. A re-export\n";
constexpr size_t kMaxIndexBytes = size_t{64} << 20;

// The pages an earlier export wrote, as its index lists them: root pages and type pages.
struct ExportedPages {
  std::set<std::string> root;
  std::set<std::string> types;
};

bool is_slug(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(),
                                   [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Whether `slug` is what unique_slugs makes of `name`: its slug, or that slug numbered.
bool slug_of(std::string_view name, std::string_view slug) {
  const std::string plain = slugify(name);
  if (slug == plain) return true;
  if (!slug.starts_with(plain) || slug.size() < plain.size() + 2 || slug[plain.size()] != '-') return false;
  const std::string_view n = slug.substr(plain.size() + 1);
  return std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "- [name](link.md) — …" lines: the link whose slug is the one made from the name before it, so a
// name holding "](" itself is not mistaken for the link.
ExportedPages listed_pages(std::string_view index) {
  ExportedPages out;
  const std::string types_prefix = std::string(kTypeFolder) + "/";
  size_t at = 0;
  while (at < index.size()) {
    size_t end = index.find('\n', at);
    if (end == std::string_view::npos) end = index.size();
    const std::string_view line = index.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("- [")) continue;
    for (size_t close = line.find("](", 3); close != std::string_view::npos; close = line.find("](", close + 1)) {
      const size_t stop = line.find(".md)", close + 2);
      if (stop == std::string_view::npos) break;
      std::string_view link = line.substr(close + 2, stop - close - 2);
      const bool typed = link.starts_with(types_prefix);
      if (typed) link.remove_prefix(types_prefix.size());
      if (!is_slug(link) || !slug_of(line.substr(3, close - 3), link)) continue;
      (typed ? out.types : out.root).insert(std::string(link) + ".md");
      break;
    }
  }
  return out;
}

// The index of an earlier export, when `_index.md` is a regular file this module wrote.
Result<std::optional<std::string>, int> read_export_index(int dir) {
  UniqueFd fd(::openat(dir, std::string(kIndexFile).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd)
    return errno == ENOENT || errno == ELOOP ? Result<std::optional<std::string>, int>(std::nullopt)
                                             : unexpected(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return unexpected(errno);
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxIndexBytes) return std::optional<std::string>{};
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  if (!text.starts_with(kIndexHeader) || text.find(kIndexMarker) == std::string::npos)
    return std::optional<std::string>{};
  return std::optional<std::string>(std::move(text));
}

// Leftovers of an export cut short (killed midway) are hidden folders of this name; a running
// export holds a lock on its own.
constexpr std::string_view kStagingPrefix = ".wiki-export.partial-";

bool is_staging_name(std::string_view n) { return n.starts_with(kStagingPrefix); }

// Opens the target for the export after checking it may be used; changes nothing. `earlier` is
// set to the pages of an earlier export found there.
Res<UniqueFd> open_target(const fs::path& target, std::optional<ExportedPages>& earlier) {
  const std::string& text = target.native();
  if (text.empty() || text.find('\0') != std::string::npos || !target.is_absolute())
    return fail(fmt::format("{} is not an absolute folder path", file_io::quoted(target)));
  struct stat st {};
  if (::stat(text.c_str(), &st) != 0) {
    if (errno == ENOENT) return fail(fmt::format("{} does not exist", text));
    return unexpected(plain_io_error(target, errno));
  }
  if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} exists but is not a directory", text));
  UniqueFd dir(::open(text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return unexpected(plain_io_error(target, errno));
  auto names = list_names(dir.get());
  if (!names) return unexpected(plain_io_error(target, names.error()));
  // What an export cut short left behind does not make the folder someone else's.
  std::erase_if(*names, [](const std::string& n) { return is_staging_name(n); });
  if (names->empty()) return dir;
  const std::string index_name(kIndexFile);
  auto marker = lstat_at(dir.get(), index_name.c_str());
  if (!marker || !S_ISREG(marker->st_mode))
    return fail(fmt::format("{} is not empty and does not contain {} \u2014 refusing to overwrite a foreign folder",
                            text, kIndexFile));
  auto index = read_export_index(dir.get());
  if (!index) return unexpected(plain_io_error(target / index_name, index.error()));
  // A hand-written index (common in static-site folders) marks someone else's folder.
  if (!*index)
    return fail(fmt::format("{} has an {} that no export wrote \u2014 refusing to overwrite a foreign folder", text,
                            kIndexFile));
  earlier = listed_pages(**index);
  return dir;
}

// Removes the regular files `names` of an open folder; links and anything else stay.
Res<void> remove_pages(int dir, const std::set<std::string>& names, const fs::path& shown) {
  for (const auto& n : names) {
    auto st = lstat_at(dir, n.c_str());
    if (!st || !S_ISREG(st->st_mode)) continue;
    if (::unlinkat(dir, n.c_str(), 0) != 0 && errno != ENOENT)
      return unexpected(io_error(fmt::format("remove {}", (shown / n).string()), errno));
  }
  return {};
}

// The regular `.md` files of an open folder that no earlier export lists: the user's own, names a
// page must not take.
std::set<std::string> kept_pages(int dir, const std::set<std::string>* listed) {
  std::set<std::string> out;
  auto names = list_names(dir);
  if (!names) return out;
  for (const auto& n : *names) {
    if (!is_page_name(n) || n == kIndexFile || (listed && listed->count(n))) continue;
    if (auto st = lstat_at(dir, n.c_str()); st && S_ISREG(st->st_mode)) out.insert(n.substr(0, n.size() - 3));
  }
  return out;
}

// Removes what exports cut short left in the target, unless another export is still writing it.
void remove_leftovers(int dir, const fs::path& target) {
  auto names = list_names(dir);
  if (!names) return;
  for (const auto& n : *names) {
    auto st = lstat_at(dir, n.c_str());
    if (!is_staging_name(n) || !st || !S_ISDIR(st->st_mode)) continue;
    UniqueFd left(::openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!left || ::flock(left.get(), LOCK_EX | LOCK_NB) != 0) continue;
    left.reset();
    (void)remove_tree_at(dir, n, target / n);
  }
}

// The hidden folder of the target that the export is written into before it is moved into place;
// removed with what is left in it when this goes (a kill leaves it for the next export to remove).
class Staging {
 public:
  static Res<Staging> create(int target_dir, const fs::path& target) {
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
      const std::string name = fmt::format("{}{:08x}", kStagingPrefix, rd());
      if (::mkdirat(target_dir, name.c_str(), 0700) != 0) {
        if (errno == EEXIST) continue;
        return unexpected(plain_io_error(target / name, errno));
      }
      Staging s(target_dir, target, name);
      s.dir_ = UniqueFd(::openat(target_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!s.dir_ || ::flock(s.dir_.get(), LOCK_EX | LOCK_NB) != 0)
        return unexpected(plain_io_error(target / name, errno));
      const std::string types(kTypeFolder);
      if (::mkdirat(s.dir_.get(), types.c_str(), 0755) != 0)
        return unexpected(plain_io_error(target / name / types, errno));
      s.types_ = UniqueFd(::openat(s.dir_.get(), types.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!s.types_) return unexpected(plain_io_error(target / name / types, errno));
      return s;
    }
    return unexpected(plain_io_error(target / std::string(kStagingPrefix), EEXIST));
  }
  Staging(Staging&& o) noexcept
      : parent_(o.parent_),
        shown_(std::move(o.shown_)),
        name_(std::exchange(o.name_, {})),
        dir_(std::move(o.dir_)),
        types_(std::move(o.types_)) {}
  Staging& operator=(Staging&&) = delete;
  ~Staging() {
    if (name_.empty()) return;
    types_.reset();
    dir_.reset();
    (void)remove_tree_at(parent_, name_, shown_ / name_);
  }
  int dir() const { return dir_.get(); }
  int types() const { return types_.get(); }

 private:
  Staging(int parent, fs::path shown, std::string name)
      : parent_(parent), shown_(std::move(shown)), name_(std::move(name)) {}
  int parent_;
  fs::path shown_;
  std::string name_;
  UniqueFd dir_, types_;
};

// Every entity, most sources first, each with its aliases.
Res<std::vector<EntityRow>> load_entities(const fs::path& data_dir, const sqlite::KeySource& keys) {
  auto conn = analytics_db::open_db(data_dir, keys);
  if (!conn) return unexpected(std::move(conn).error());
  auto rows = analytics_db::list_top_entities(*conn, -1, std::nullopt, std::nullopt);
  if (!rows) return unexpected(std::move(rows).error());
  for (auto& row : *rows) {
    auto found = analytics_db::find_entity_by_name_fuzzy(*conn, row.canonical_name, 0);
    if (!found) return unexpected(std::move(found).error());
    if (*found && (*found)->row.canonical_name == row.canonical_name) row.aliases = std::move((*found)->row.aliases);
  }
  return std::move(*rows);
}

// The destination of a page must be free or a regular file: a folder or a link in its place fails
// the export before anything in the target changes.
Res<void> check_destination(int dir, const std::string& file, const fs::path& shown) {
  auto st = lstat_at(dir, file.c_str());
  if (!st || S_ISREG(st->st_mode)) return {};
  return unexpected(io_error(fmt::format("write {}", shown.string()), S_ISDIR(st->st_mode) ? EISDIR : ELOOP));
}

}  // namespace

Res<WikiExportResult> export_all(const fs::path& data_dir, const fs::path& target, const sqlite::KeySource& keys,
                                 const Clock& clock) {
  std::optional<ExportedPages> earlier;
  auto dir = open_target(target, earlier);
  if (!dir) return unexpected(std::move(dir).error());
  // Read everything before the first change: a database failure leaves an earlier export whole.
  auto entities = load_entities(data_dir, keys);
  if (!entities) return unexpected(std::move(entities).error());
  remove_leftovers(dir->get(), target);

  const std::string types(kTypeFolder);
  std::set<std::string> kept_types;
  if (auto st = lstat_at(dir->get(), types.c_str()); st && S_ISDIR(st->st_mode)) {
    UniqueFd existing(::openat(dir->get(), types.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (existing) kept_types = kept_pages(existing.get(), earlier ? &earlier->types : nullptr);
  }
  // Pages kept by the user are never overwritten: their names count as taken.
  const auto groups = group_by_type(*entities, kept_types);
  std::vector<std::string> names;
  names.reserve(entities->size());
  for (const auto& e : *entities) names.push_back(e.canonical_name);
  const auto slugs = unique_slugs(names, kept_pages(dir->get(), earlier ? &earlier->root : nullptr));

  // The whole export is written beside the pages it replaces and moved into place once complete:
  // one killed midway leaves the folder as it was.
  auto staging = Staging::create(dir->get(), target);
  if (!staging) return unexpected(std::move(staging).error());
  std::set<std::string> root_files, type_files;
  for (size_t i = 0; i < entities->size(); ++i) {
    const std::string file = slugs[i] + ".md";
    if (auto w = write_at(staging->dir(), file, render_entity_page((*entities)[i])); !w)
      return unexpected(io_error(fmt::format("write {}", (target / file).string()), w.error()));
    root_files.insert(file);
  }
  for (const auto& g : groups) {
    const std::string file = g.slug + ".md";
    if (auto w = write_at(staging->types(), file, render_type_page(g, *entities, slugs)); !w)
      return unexpected(io_error(fmt::format("write {}", (target / types / file).string()), w.error()));
    type_files.insert(file);
  }
  const std::string index(kIndexFile);
  if (auto w = write_at(staging->dir(), index, render_index_page(*entities, slugs, groups, clock.unix_seconds())); !w)
    return unexpected(plain_io_error(target / index, w.error()));

  // Into place. `_by_type` must be a folder of the target itself, never a link out of it.
  if (auto st = lstat_at(dir->get(), types.c_str()); st && !S_ISDIR(st->st_mode) && earlier)
    if (::unlinkat(dir->get(), types.c_str(), 0) != 0 && errno != ENOENT)
      return unexpected(io_error(fmt::format("remove {}", (target / types).string()), errno));
  if (::mkdirat(dir->get(), types.c_str(), 0755) != 0 && errno != EEXIST)
    return unexpected(plain_io_error(target / types, errno));
  UniqueFd types_dir(::openat(dir->get(), types.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!types_dir) return unexpected(plain_io_error(target / types, errno));
  for (const auto& file : root_files)
    if (auto r = check_destination(dir->get(), file, target / file); !r) return unexpected(std::move(r).error());
  for (const auto& file : type_files)
    if (auto r = check_destination(types_dir.get(), file, target / types / file); !r)
      return unexpected(std::move(r).error());
  // The earlier pages this export does not write go first, then the new index, then its pages:
  // at every step each page of ours in the folder is one the index there lists, so even an export
  // cut short during the moves leaves a folder the next one recognises and repairs.
  if (earlier) {
    std::set<std::string> stale_root, stale_types;
    std::set_difference(earlier->root.begin(), earlier->root.end(), root_files.begin(), root_files.end(),
                        std::inserter(stale_root, stale_root.end()));
    std::set_difference(earlier->types.begin(), earlier->types.end(), type_files.begin(), type_files.end(),
                        std::inserter(stale_types, stale_types.end()));
    if (auto r = remove_pages(dir->get(), stale_root, target); !r) return unexpected(std::move(r).error());
    if (auto r = remove_pages(types_dir.get(), stale_types, target / types); !r)
      return unexpected(std::move(r).error());
  }
  if (::renameat(staging->dir(), index.c_str(), dir->get(), index.c_str()) != 0)
    return unexpected(plain_io_error(target / index, errno));
  for (const auto& file : root_files)
    if (::renameat(staging->dir(), file.c_str(), dir->get(), file.c_str()) != 0)
      return unexpected(io_error(fmt::format("write {}", (target / file).string()), errno));
  for (const auto& file : type_files)
    if (::renameat(staging->types(), file.c_str(), types_dir.get(), file.c_str()) != 0)
      return unexpected(io_error(fmt::format("write {}", (target / types / file).string()), errno));
  return WikiExportResult{target.string(), entities->size(), groups.size()};
}

}  // namespace app_lib::analytics::entity_wiki::wiki_export
