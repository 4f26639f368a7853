// The page sources themselves: formatted by Prettier, clean under ESLint, and free of import
// cycles (type-only imports included, so no module needs another to be loaded first to be read).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const root = fileURLToPath(new URL('..', import.meta.url));

function run(bin, args) {
  try {
    execFileSync(process.execPath, [join(root, 'node_modules', bin), ...args], { cwd: root, encoding: 'utf8', stdio: 'pipe' });
    return '';
  } catch (e) {
    return `${e.stdout ?? ''}${e.stderr ?? ''}` || String(e);
  }
}

test('the sources are formatted (npm run format fixes them)', () => {
  assert.equal(run('prettier/bin/prettier.cjs', ['--check', '--log-level=warn', '.']), '');
});

test('the linter passes', () => {
  assert.equal(run('eslint/bin/eslint.js', ['--cache', '--cache-location', 'node_modules/.cache/eslint/', '--max-warnings=0', '.']), '');
});

/// Files in import cycles, as groups (strongly connected components of the import graph).
export function importCycles(dir) {
  const files = (d) =>
    readdirSync(d).flatMap((n) => (statSync(join(d, n)).isDirectory() ? files(join(d, n)) : /\.tsx?$/.test(n) ? [join(d, n)] : []));
  const resolve = (from, spec) => {
    if (!spec.startsWith('.')) return null;
    const b = join(dirname(from), spec);
    return [`${b}.ts`, `${b}.tsx`, join(b, 'index.ts'), join(b, 'index.tsx')].find((c) => existsSync(c)) ?? null;
  };
  const graph = new Map(
    files(dir).map((f) => [
      f,
      ts
        .preProcessFile(readFileSync(f, 'utf8'), true, true)
        .importedFiles.map((i) => resolve(f, i.fileName))
        .filter(Boolean),
    ]),
  );
  // Tarjan's algorithm.
  let next = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const groups = [];
  const visit = (v) => {
    index.set(v, next);
    low.set(v, next++);
    stack.push(v);
    for (const w of graph.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (stack.includes(w)) low.set(v, Math.min(low.get(v), index.get(w)));
    }
    if (low.get(v) === index.get(v)) {
      const group = [];
      let w;
      do {
        w = stack.pop();
        group.push(relative(dir, w));
      } while (w !== v);
      if (group.length > 1 || (graph.get(v) ?? []).includes(v)) groups.push(group.sort());
    }
  };
  for (const v of graph.keys()) if (!index.has(v)) visit(v);
  return groups;
}

test('no module imports itself through others', () => {
  assert.deepEqual(importCycles(join(root, 'src')), []);
});
