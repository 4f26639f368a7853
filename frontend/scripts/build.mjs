// Bundles the seven pages into dist/: one HTML file per page, hashed scripts and styles under
// dist/assets/, the pomodoro sounds under dist/sounds/. Fails when the pages together pass the
// size budget or a page refers to a remote resource. A file is written only when its bytes change
// (and stale ones removed), so the program's asset embedding reruns only for a real change.
import * as esbuild from 'esbuild';
import { brotliCompressSync, constants } from 'node:zlib';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const dist = join(root, 'dist');
const BUDGET = 1.5 * 1024 * 1024;

// page file → [entry module, mount element, title]
export const PAGES = {
  index: ['main', 'app', 'ORVO.AI'],
  overlay: ['overlay', 'overlay-app', 'Quick Ask'],
  entities: ['entities', 'entities-app', 'Pins'],
  pomodoro: ['pomodoro', 'pomodoro-app', 'Focus Timer'],
  transcriber: ['transcriber', 'transcriber-app', 'Tovra'],
  surface: ['surface', 'surface-app', 'Surface'],
  notice: ['notice', 'notice-app', 'Notice'],
};

// Runs before the first paint so a dark window never flashes light. Kept byte-stable: a content
// security policy may allow it by its hash.
export const THEME_SCRIPT =
  '(function(){var t=null;try{t=localStorage.getItem("tl-theme")}catch(e){}' +
  'var d=t==="dark"||(t!=="light"&&!!window.matchMedia&&matchMedia("(prefers-color-scheme: dark)").matches);' +
  'document.documentElement.setAttribute("data-theme",d?"dark":"light")})()';

const result = await esbuild.build({
  absWorkingDir: root,
  entryPoints: Object.fromEntries(Object.values(PAGES).map(([m]) => [m, `src/pages/${m}.tsx`])),
  bundle: true,
  // One classic script per page: custom URI schemes need no module CORS set-up this way.
  format: 'iife',
  target: ['es2020', 'chrome100', 'safari15'],
  outdir: 'dist/assets',
  entryNames: '[name]-[hash]',
  assetNames: '[name]-[hash]',
  jsx: 'automatic',
  jsxImportSource: 'preact',
  minify: true,
  legalComments: 'none',
  metafile: true,
  write: false,
  logLevel: 'warning',
});

// dist-relative path → bytes of everything the build produces.
const out = new Map();
for (const f of result.outputFiles) out.set(relative(dist, f.path).split('\\').join('/'), Buffer.from(f.contents));

const outputs = result.metafile.outputs;
function outputOf(module) {
  for (const [file, o] of Object.entries(outputs)) {
    if (o.entryPoint === `src/pages/${module}.tsx`) return { js: file, css: o.cssBundle };
  }
  throw new Error(`no output for ${module}`);
}

for (const [page, [module, mount, title]] of Object.entries(PAGES)) {
  const { js, css } = outputOf(module);
  const rel = (f) => '/' + relative('dist', f).split('\\').join('/');
  const html = [
    '<!doctype html>',
    '<html lang="en">',
    '<head>',
    '<meta charset="utf-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    `<title>${title}</title>`,
    `<script>${THEME_SCRIPT}</script>`,
    css ? `<link rel="stylesheet" href="${rel(css)}">` : '',
    `<script defer src="${rel(js)}"></script>`,
    '</head>',
    '<body>',
    `<div id="${mount}"></div>`,
    '</body>',
    '</html>',
    '',
  ]
    .filter(Boolean)
    .join('\n');
  out.set(`${page}.html`, Buffer.from(html));
}

function files(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).flatMap((n) => {
    const p = join(dir, n);
    return statSync(p).isDirectory() ? files(p) : [p];
  });
}

const pub = join(root, 'public');
for (const f of files(pub)) out.set(relative(pub, f).split('\\').join('/'), readFileSync(f));

let compressed = 0;
const remote = [];
for (const [f, bytes] of out) {
  compressed += brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  if (/\.(html|css)$/.test(f)) {
    const text = bytes.toString('utf8');
    if (/(src|href)\s*=\s*["']?\s*(https?:)?\/\//i.test(text) || /url\(\s*["']?\s*(https?:)?\/\//i.test(text) || /@import/i.test(text)) {
      remote.push(f);
    }
  }
}
if (remote.length) {
  console.error(`[frontend] remote resource referenced in: ${remote.join(', ')}`);
  process.exit(1);
}
const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;
if (compressed > BUDGET) {
  console.error(`[frontend] pages are ${kb(compressed)} compressed, over the ${kb(BUDGET)} budget`);
  process.exit(1);
}

// dist/ becomes exactly `out`, touching only what differs.
let written = 0;
for (const [f, bytes] of out) {
  const target = join(dist, f);
  if (existsSync(target) && readFileSync(target).equals(bytes)) continue;
  mkdirSync(dirname(target), { recursive: true });
  writeFileSync(target, bytes);
  written++;
}
for (const f of files(dist)) {
  if (!out.has(relative(dist, f).split('\\').join('/'))) (rmSync(f), written++);
}
(function prune(dir) {
  for (const n of readdirSync(dir)) {
    const p = join(dir, n);
    if (statSync(p).isDirectory()) {
      prune(p);
      if (!readdirSync(p).length) rmdirSync(p);
    }
  }
})(dist);
console.log(
  `[frontend] built ${Object.keys(PAGES).length} pages into dist/ (${kb(compressed)} compressed, budget ${kb(BUDGET)}; ${written ? `${written} files changed` : 'unchanged'})`,
);
