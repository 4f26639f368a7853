// Application categories between the stored form ({categories: name → apps, non_work_categories})
// and the editor's rows, where an app with alternative names is one line "Name | Other name".

export interface CategoryRow { name: string; apps: string; nonWork: boolean }

type AppEntry = string | string[];

export function categoriesToForm(config: unknown): CategoryRow[] {
  const c = config && typeof config === 'object' ? (config as Record<string, any>) : {};
  const cats = c.categories && typeof c.categories === 'object' && !Array.isArray(c.categories) ? c.categories : {};
  const nonWork = new Set(Array.isArray(c.non_work_categories) ? c.non_work_categories.filter((x: unknown) => typeof x === 'string') : []);
  return Object.entries(cats).map(([name, entries]) => {
    const list: unknown[] = Array.isArray(entries) ? entries : typeof entries === 'string' ? [entries] : [];
    const lines = list
      .map((e) => (typeof e === 'string' ? e : Array.isArray(e) ? e.filter((x) => typeof x === 'string').join(' | ') : ''))
      .filter(Boolean);
    return { name, apps: lines.join('\n'), nonWork: nonWork.has(name) };
  });
}

/// The config to save, or the reason it cannot be saved.
export function categoriesFromForm(rows: CategoryRow[]): { categories: Record<string, AppEntry[]>; non_work_categories: string[] } | string {
  const categories: Record<string, AppEntry[]> = {};
  const nonWork: string[] = [];
  for (const r of rows) {
    const name = r.name.trim();
    if (!name) return "Category names can't be empty.";
    if (Object.prototype.hasOwnProperty.call(categories, name)) return `The category "${name}" appears twice.`;
    categories[name] = r.apps
      .split('\n')
      .map((line) => line.split('|').map((s) => s.trim()).filter(Boolean))
      .filter((alts) => alts.length > 0)
      .map((alts) => (alts.length === 1 ? alts[0] : alts));
    if (r.nonWork) nonWork.push(name);
  }
  return { categories, non_work_categories: nonWork };
}
