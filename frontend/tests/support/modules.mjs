// A page module run in node: bundled by esbuild from its TypeScript, for the table tests of the
// pure modules (the words of a state, the rows of a list).
import * as esbuild from 'esbuild';
import { fileURLToPath } from 'node:url';

/// The module at `path`, relative to frontend/src ("pages/main/views/history-rows.ts").
export async function importModule(path) {
  const out = await esbuild.build({
    entryPoints: [fileURLToPath(new URL(`../../src/${path}`, import.meta.url))],
    bundle: true,
    write: false,
    format: 'esm',
    platform: 'neutral',
    jsx: 'automatic',
    jsxImportSource: 'preact',
  });
  return import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'));
}
