// Application categories between the stored form ({categories: name → apps, non_work_categories})
// and the editor's rows, where an app with alternative names is one line "Name | Other name".

import { isObject, textList } from '../../../shared/checks';
import type { AppCategoriesConfig, AppEntry } from '../../../shared/records';

export interface CategoryRow {
  name: string;
  apps: string;
  nonWork: boolean;
}

/// The editor's rows; the file the table comes from is edited by hand too, so anything but the
/// stored form gives fewer rows, never a failure.
export function categoriesToForm(config: AppCategoriesConfig | null | undefined): CategoryRow[] {
  const c: unknown = config;
  const cats = isObject(c) && isObject(c.categories) ? c.categories : {};
  const nonWork = new Set(isObject(c) ? textList(c.non_work_categories) : []);
  return Object.entries(cats).map(([name, entries]) => {
    const list: unknown[] = Array.isArray(entries) ? entries : typeof entries === 'string' ? [entries] : [];
    const lines = list
      .map((e) => (typeof e === 'string' ? e : Array.isArray(e) ? e.filter((x) => typeof x === 'string').join(' | ') : ''))
      .filter(Boolean);
    return { name, apps: lines.join('\n'), nonWork: nonWork.has(name) };
  });
}

/// The config to save, or the reason it cannot be saved.
export function categoriesFromForm(rows: CategoryRow[]): AppCategoriesConfig | string {
  const categories: Record<string, AppEntry[]> = {};
  const nonWork: string[] = [];
  for (const r of rows) {
    const name = r.name.trim();
    if (!name) return "Category names can't be empty.";
    if (Object.prototype.hasOwnProperty.call(categories, name)) return `The category "${name}" appears twice.`;
    categories[name] = r.apps
      .split('\n')
      .map((line) =>
        line
          .split('|')
          .map((s) => s.trim())
          .filter(Boolean),
      )
      .filter((alts) => alts.length > 0)
      .map((alts) => (alts.length === 1 ? alts[0] : alts));
    if (r.nonWork) nonWork.push(name);
  }
  return { categories, non_work_categories: nonWork };
}
