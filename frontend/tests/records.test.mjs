// The pages' records (src/shared/records.ts) against the core's: every record and enumeration
// that a command answers or takes, as its C++ codec writes it (src/shared/records.shapes.json,
// rewritten by the C++ build). A member renamed, added or dropped on one side fails here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { SHAPES, valueMismatches } from './support/shapes.mjs';

const recordsPath = fileURLToPath(new URL('../src/shared/records.ts', import.meta.url));

/// The interfaces and type aliases of a TypeScript module, by name.
export function declarations(text) {
  const file = ts.createSourceFile('records.ts', text, ts.ScriptTarget.Latest, true);
  const out = new Map();
  for (const s of file.statements) if (ts.isInterfaceDeclaration(s) || ts.isTypeAliasDeclaration(s)) out.set(s.name.text, s);
  return out;
}

/// Where a TypeScript type differs from a shape of the core, at `path`.
function typeMismatches(node, shape, ctx, path) {
  const { decls, types } = ctx;
  if (shape === 'unknown' || !node) return [];
  if (ts.isParenthesizedTypeNode(node)) return typeMismatches(node.type, shape, ctx, path);
  if (ts.isUnionTypeNode(node)) {
    const isNull = (t) => ts.isLiteralTypeNode(t) && t.literal.kind === ts.SyntaxKind.NullKeyword;
    const rest = node.types.filter((t) => !isNull(t));
    const nullable = rest.length < node.types.length;
    if (nullable !== Boolean(shape.nullable))
      return [`${path}: ${nullable ? 'nullable' : 'never null'} here, ${shape.nullable ? 'nullable' : 'never null'} in the core`];
    const inner = shape.nullable ?? shape;
    if (rest.length === 1) return typeMismatches(rest[0], inner, ctx, path);
    // A union of string literals stands for an enumeration or a string.
    if (rest.every((t) => ts.isLiteralTypeNode(t) && ts.isStringLiteral(t.literal))) {
      if (inner === 'string') return [];
      if (!inner.enum) return [`${path}: string literals here, ${JSON.stringify(inner)} in the core`];
      const here = rest.map((t) => t.literal.text).sort();
      const there = [...types[inner.enum].variants].sort();
      return JSON.stringify(here) === JSON.stringify(there) ? [] : [`${path}: variants ${here} here, ${there} in the core`];
    }
    return [];
  }
  if (shape.nullable) return [`${path}: never null here, nullable in the core`];
  const keyword = {
    [ts.SyntaxKind.StringKeyword]: 'string',
    [ts.SyntaxKind.NumberKeyword]: 'number',
    [ts.SyntaxKind.BooleanKeyword]: 'boolean',
  }[node.kind];
  if (keyword) {
    if (keyword === shape || (keyword === 'string' && shape.enum)) return [];
    return [`${path}: ${keyword} here, ${JSON.stringify(shape)} in the core`];
  }
  if (node.kind === ts.SyntaxKind.UnknownKeyword || node.kind === ts.SyntaxKind.AnyKeyword) return [];
  if (ts.isArrayTypeNode(node))
    return shape.array
      ? typeMismatches(node.elementType, shape.array, ctx, `${path}[]`)
      : [`${path}: an array here, ${JSON.stringify(shape)} in the core`];
  if (ts.isTupleTypeNode(node)) return shape.array ? [] : [`${path}: a tuple here, ${JSON.stringify(shape)} in the core`];
  if (ts.isTypeReferenceNode(node)) {
    const name = node.typeName.getText();
    const args = node.typeArguments ?? [];
    if (name === 'Array' || name === 'ReadonlyArray')
      return shape.array
        ? typeMismatches(args[0], shape.array, ctx, `${path}[]`)
        : [`${path}: an array here, ${JSON.stringify(shape)} in the core`];
    if (name === 'Record')
      return shape.map
        ? typeMismatches(args[1], shape.map, ctx, `${path}{}`)
        : [`${path}: a map here, ${JSON.stringify(shape)} in the core`];
    const named = shape.record ?? shape.enum;
    if (named) return name === named ? [] : [`${path}: ${name} here, ${named} in the core`];
    const alias = decls.get(name);
    if (alias && ts.isTypeAliasDeclaration(alias)) return typeMismatches(alias.type, shape, ctx, path);
    return [];
  }
  return [];
}

/// Where records.ts differs from the core's records and enumerations.
export function recordMismatches(text, types) {
  const decls = declarations(text);
  const out = [];
  for (const [name, type] of Object.entries(types)) {
    const d = decls.get(name);
    if (!d) {
      out.push(`${name}: not in records.ts`);
      continue;
    }
    if (type.variants) {
      const literals = (t) => (ts.isUnionTypeNode(t) ? t.types : [t]);
      const here = ts.isTypeAliasDeclaration(d)
        ? literals(d.type).map((t) => (ts.isLiteralTypeNode(t) && ts.isStringLiteral(t.literal) ? t.literal.text : '?'))
        : [];
      if (JSON.stringify([...here].sort()) !== JSON.stringify([...type.variants].sort()))
        out.push(`${name}: variants ${here} here, ${type.variants} in the core`);
      continue;
    }
    if (!ts.isInterfaceDeclaration(d)) continue; // an alias written by hand (a union of records)
    const here = new Map(d.members.filter(ts.isPropertySignature).map((m) => [m.name.getText(), m]));
    for (const m of type.members) {
      const p = here.get(m.name);
      if (!p) {
        out.push(`${name}.${m.name}: written by the core, missing in records.ts`);
        continue;
      }
      if (Boolean(p.questionToken) !== m.optional)
        out.push(
          `${name}.${m.name}: ${p.questionToken ? 'optional' : 'always present'} here, ${m.optional ? 'left out when absent' : 'always written'} by the core`,
        );
      out.push(...typeMismatches(p.type, m.shape, { decls, types }, `${name}.${m.name}`));
    }
    for (const key of here.keys())
      if (!type.members.some((m) => m.name === key)) out.push(`${name}.${key}: in records.ts, never written by the core`);
  }
  return out;
}

test("records.ts holds the core's records member for member", () => {
  assert.deepEqual(recordMismatches(readFileSync(recordsPath, 'utf8'), SHAPES.types), []);
});

test('a renamed, dropped or retyped member is found on either side', () => {
  const types = {
    Goal: {
      members: [
        { name: 'id', optional: false, shape: 'number' },
        { name: 'title', optional: false, shape: 'string' },
        { name: 'note', optional: true, shape: 'string' },
        { name: 'mode', optional: false, shape: { enum: 'Mode' } },
        { name: 'tags', optional: false, shape: { array: 'string' } },
        { name: 'parent', optional: false, shape: { nullable: { record: 'Goal' } } },
      ],
    },
    Mode: { variants: ['a', 'b'] },
  };
  const good = `export interface Goal { id: number; title: string; note?: string; mode: Mode; tags: string[]; parent: Goal | null }
export type Mode = 'a' | 'b';`;
  assert.deepEqual(recordMismatches(good, types), []);
  const bad = `export interface Goal { id: string; titel: string; note: string; mode: Mode; tags: string; parent: Goal }
export type Mode = 'a' | 'c';`;
  assert.deepEqual(recordMismatches(bad, types), [
    'Goal.id: string here, "number" in the core',
    'Goal.title: written by the core, missing in records.ts',
    'Goal.note: always present here, left out when absent by the core',
    'Goal.tags: string here, {"array":"string"} in the core',
    'Goal.parent: never null here, nullable in the core',
    'Goal.titel: in records.ts, never written by the core',
    'Mode: variants a,c here, a,b in the core',
  ]);
});

test('a fixture with a member the core does not write is refused', () => {
  const some = Object.entries(SHAPES.commands).find(([, c]) => c.reply?.record || c.reply?.array?.record);
  assert.ok(some, 'no command answers a record');
  const [command, { reply }] = some;
  const record = reply.record ?? reply.array.record;
  const value = { no_such_member: 1 };
  const problems = valueMismatches(reply, reply.array ? [value] : value, command);
  assert.equal(problems.length, 1, problems.join('\n'));
  assert.match(problems[0], new RegExp(`no such member of ${record}`));
});
