// The core's answers and arguments as its codecs write them: src/shared/records.shapes.json,
// rewritten by the C++ build (tools/record_shapes) from the records themselves. The records of
// src/shared/records.ts and the tests' fixtures are checked against it.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const SHAPES = JSON.parse(readFileSync(fileURLToPath(new URL('../../src/shared/records.shapes.json', import.meta.url)), 'utf8'));

const kindOf = (v) => (v === null ? 'null' : Array.isArray(v) ? 'array' : typeof v);

/// Where `value` differs from `shape` ("goals[0].titel: no such member of GoalItem"), at `path`.
/// Members a record may hold are checked; a fixture may leave members out.
export function valueMismatches(shape, value, path = 'reply') {
  if (shape === 'unknown') return [];
  if (shape === 'null' && value === undefined) return [];
  if (typeof shape === 'string') {
    return kindOf(value) === shape ? [] : [`${path}: ${kindOf(value)} where the core writes ${shape}`];
  }
  if (shape.nullable) return value === null ? [] : valueMismatches(shape.nullable, value, path);
  if (shape.array) {
    if (!Array.isArray(value)) return [`${path}: ${kindOf(value)} where the core writes an array`];
    return value.flatMap((v, i) => valueMismatches(shape.array, v, `${path}[${i}]`));
  }
  if (shape.map) {
    if (kindOf(value) !== 'object') return [`${path}: ${kindOf(value)} where the core writes an object`];
    return Object.entries(value).flatMap(([k, v]) => valueMismatches(shape.map, v, `${path}.${k}`));
  }
  if (shape.enum) {
    const variants = SHAPES.types[shape.enum].variants;
    return variants.includes(value) ? [] : [`${path}: ${JSON.stringify(value)} is no variant of ${shape.enum} (${variants.join(', ')})`];
  }
  const record = SHAPES.types[shape.record];
  if (kindOf(value) !== 'object') return [`${path}: ${kindOf(value)} where the core writes ${shape.record}`];
  const members = new Map(record.members.map((m) => [m.name, m]));
  return Object.entries(value).flatMap(([k, v]) => {
    const m = members.get(k);
    if (!m) return [`${path}.${k}: no such member of ${shape.record}`];
    return valueMismatches(m.shape, v, `${path}.${k}`);
  });
}

/// Throws when a fixture's reply is not what the core would answer for its command.
export function checkFixtures(fixtures) {
  const problems = [];
  for (const [command, f] of Object.entries(fixtures)) {
    const shape = SHAPES.commands[command]?.reply;
    if (!shape || !f || typeof f !== 'object' || !('value' in f)) continue;
    problems.push(...valueMismatches(shape, f.value, command));
  }
  if (problems.length) throw new Error(`fixtures the core would never send:\n  ${problems.join('\n  ')}`);
}
