// Checks on input that no generated type vouches for: event payloads, stored preferences, links,
// what the shell's own operations return.

/// A plain object (not null, not an array).
export function isObject(v: unknown): v is Record<string, unknown> {
  return !!v && typeof v === 'object' && !Array.isArray(v);
}

/// The texts of a list; anything else is left out.
export const textList = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

/// A finite number, or null.
export const finiteOrNull = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
