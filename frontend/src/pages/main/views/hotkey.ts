// Global shortcut texts: what a key press records, and how a stored text reads on this system.

export interface KeyPress {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

const BY_KEY: Record<string, string> = {
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  ' ': 'Space',
  Spacebar: 'Space',
  Enter: 'Enter',
  Tab: 'Tab',
  Escape: 'Escape',
  Esc: 'Escape',
  '-': 'Minus',
  '+': 'Plus',
};
// Shift changes what `key` says ("_" for Minus), so the physical key decides these.
const BY_CODE: Record<string, string> = {
  Space: 'Space',
  Minus: 'Minus',
  NumpadSubtract: 'Minus',
  NumpadAdd: 'Plus',
  NumpadEnter: 'Enter',
};

/// The key's name in a shortcut, or null for a modifier alone or a key shortcuts cannot use.
export function keyName(key: string, code: string): string | null {
  // Letters and digits by their physical key, so Shift+1 stays "1" and other layouts still give Latin names.
  const m = /^Key([A-Z])$/.exec(code) ?? /^(?:Digit|Numpad)([0-9])$/.exec(code);
  if (m) return m[1];
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(key)) return key;
  const named = BY_KEY[key] ?? BY_CODE[code];
  if (named) return named;
  if (key.length === 1 && /[a-z0-9]/i.test(key)) return key.toUpperCase();
  return null;
}

/// The shortcut a key press records: modifiers in the order Cmd, Ctrl, Alt, Shift, then the key,
/// joined by "+". Null without a modifier or without a usable key.
export function acceleratorFrom(e: KeyPress): string | null {
  const mods = [e.metaKey && 'Cmd', e.ctrlKey && 'Ctrl', e.altKey && 'Alt', e.shiftKey && 'Shift'].filter(Boolean) as string[];
  if (mods.length === 0) return null;
  const k = keyName(e.key, e.code);
  return k ? [...mods, k].join('+') : null;
}

/// Splits on "+", keeping a trailing "+" as the plus key ("Ctrl++").
function parts(text: string): string[] {
  const out = text.split('+');
  if (text.endsWith('++')) {
    out.splice(out.length - 2, 2, '+');
  }
  return out.filter((p) => p !== '');
}

/// How a stored shortcut reads here: "CmdOrCtrl" is Cmd on a Mac and Ctrl elsewhere, where the
/// Cmd modifier is the Super key.
export function displayAccelerator(text: string, mac: boolean): string {
  if (!text) return '';
  return parts(text)
    .map((p) => {
      const l = p.toLowerCase();
      if (l === 'cmdorctrl' || l === 'commandorcontrol') return mac ? 'Cmd' : 'Ctrl';
      if (!mac && (l === 'cmd' || l === 'command' || l === 'super' || l === 'meta')) return 'Super';
      return p;
    })
    .join('+');
}

export const isMac = (): boolean => typeof navigator !== 'undefined' && /Mac/i.test(navigator.platform || '');
