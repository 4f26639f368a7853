import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { generate } from '../scripts/gen-commands.mjs';

const table = fileURLToPath(new URL('../../src/app/command_table.json', import.meta.url));
const wrappers = fileURLToPath(new URL('../src/shared/commands.gen.ts', import.meta.url));

test('the command wrappers match the core command table', { skip: !existsSync(table) && 'no command table in this tree' }, () => {
  assert.equal(readFileSync(wrappers, 'utf8'), generate(JSON.parse(readFileSync(table, 'utf8'))), 'run `npm run gen` in frontend/');
});
