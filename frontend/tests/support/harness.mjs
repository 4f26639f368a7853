// Serves the built pages and drives them in Debian's Chromium (never a downloaded browser).
import { createServer } from 'node:http';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { installBridge } from './bridge.js';
import { checkFixtures } from './shapes.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
export const DIST = join(root, 'dist');
export const SHOTS = process.env.ORVO_PAGE_SHOTS || join(root, '..', process.env.BUILD_DIR || 'build', 'page-screenshots');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.mp3': 'audio/mpeg',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

/// Extra files served beside dist (path → text), for test-only entry pages.
export const extra = new Map();

let server;
let browser;
let base;

export async function start() {
  if (!existsSync(join(DIST, 'index.html'))) throw new Error('frontend/dist is missing: run `npm run build` first');
  server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (extra.has(path)) {
      res.writeHead(200, { 'content-type': TYPES[extname(path)] || 'text/plain' });
      return res.end(extra.get(path));
    }
    const file = normalize(join(DIST, path === '/' ? 'index.html' : path));
    if (!file.startsWith(DIST) || !existsSync(file)) {
      res.writeHead(404);
      return res.end('not found');
    }
    res.writeHead(200, { 'content-type': TYPES[extname(file)] || 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}`;
  const executablePath = process.env.CHROMIUM || ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find(existsSync);
  if (!executablePath) throw new Error('Chromium is not installed (apt-get install chromium)');
  browser = await chromium.launch({
    executablePath,
    args: ['--no-sandbox', '--disable-gpu', '--autoplay-policy=no-user-gesture-required'],
  });
}

export async function stop() {
  await browser?.close();
  await new Promise((r) => (server ? server.close(r) : r()));
}

/// What the main page needs to get past sign-in and first-run set-up to its views: a signed-in
/// user, set-up done, tour and checklist dismissed, the model present. `open('index.html')` adds
/// these under the test's own fixtures unless `shell: false`.
export const MAIN_READY = {
  auth_is_logged_in: { value: true },
  auth_get_user: { value: { id: 'u1', name: 'Test User', email: 'test@example.com', picture_url: null } },
  get_first_run_setup_done: { value: true },
  get_onboarding_state: { value: { tour_completed: true, dismissed: true, checklist: {} } },
  local_models_status: {
    value: {
      models: [
        {
          id: 'embedding',
          state: 'present',
          folder: '/home/user/.tallowen/.embedding_cache/multilingual-e5-small-v1',
          files: ['model.onnx'],
          archive: 'multilingual-e5-small-v1.tgz',
          not_configured: null,
        },
      ],
      setup_skipped: false,
    },
  },
  check_permissions: { value: { accessibility: true, screen_recording: true } },
};

/// Opens `page` (e.g. "pomodoro.html") with the test bridge (unless `bridge` is false).
export async function open(
  page,
  {
    fixtures: own = {},
    shell = true,
    label,
    bridge = true,
    clock = false,
    theme,
    width = 420,
    height = 320,
    monitors,
    position,
    size,
    storage = {},
    colorScheme = 'light',
    locale,
  } = {},
) {
  const fixtures = page.split(/[?#]/)[0] === 'index.html' && shell ? { ...MAIN_READY, ...own } : own;
  checkFixtures(fixtures);
  const context = await browser.newContext({ viewport: { width, height }, colorScheme, reducedMotion: 'reduce', locale });
  const p = await context.newPage();
  const errors = [];
  p.on('pageerror', (e) => errors.push(String(e)));
  await p.addInitScript(
    (st) => {
      for (const [k, v] of Object.entries(st)) localStorage.setItem(k, v);
    },
    theme ? { ...storage, 'tl-theme': theme } : storage,
  );
  if (bridge) {
    await p.addInitScript(installBridge, {
      fixtures,
      label: label || page.split(/[?#]/)[0].replace(/\.html$/, ''),
      monitors,
      position,
      size,
    });
  }
  if (clock) await p.clock.install({ time: new Date('2026-03-02T09:00:00') });
  await p.goto(`${base}/${page}`);
  // From here on time moves only when a test says so. The clock ran during loading (effects wait
  // for animation frames), so pause a little ahead of the page's own now.
  for (let attempt = 0; clock; attempt++) {
    try {
      await p.clock.pauseAt(await p.evaluate((ahead) => Date.now() + ahead, 50 * 2 ** attempt));
      break;
    } catch (e) {
      if (attempt >= 6 || !/past/.test(String(e))) throw e;
    }
  }
  p.errors = errors;
  p.closeAll = () => context.close();
  return p;
}

export const calls = (p, cmd) => p.evaluate((c) => (c ? window.__bridge.named(c) : window.__bridge.calls), cmd);
export const fire = (p, event, payload) => p.evaluate(([e, x]) => window.__bridge.fire(e, x), [event, payload]);

/// Waits until `fn` (run in the page) returns something truthy.
export async function until(p, fn, arg, message = 'condition') {
  try {
    await p.waitForFunction(fn, arg, { timeout: 10_000, polling: 20 });
  } catch {
    throw new Error(`timed out waiting for ${message}`);
  }
}

export async function screenshot(p, name) {
  mkdirSync(SHOTS, { recursive: true });
  await p.screenshot({ path: join(SHOTS, `${name}.png`) });
}
