// The keyring that holds the database key. While it is locked or cannot be read, waits for an
// answer to its own prompt, or refused to keep the key, the window says so once, with a way to try
// again, and nothing behind it reads the account or the databases (their errors would repeat the
// same trouble on every card, and the sign-in gate would claim a sign-out). Once the keyring
// answers, the window goes on as at a normal start.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { call, inShell } from '../../shared/bridge';
import { useEvent } from '../../shared/hooks';

export function KeyringCheck({ children }: { children: () => ComponentChildren }) {
  // undefined: not known yet; null: the key can be had.
  const [problem, setProblem] = useState<string | null | undefined>(inShell() ? undefined : null);
  const [busy, setBusy] = useState(false);
  // Only the latest check's answer counts: an earlier one may still be waiting for the keyring.
  const seq = useRef(0);
  const check = () => {
    if (!inShell()) return;
    const mine = ++seq.current;
    // A failed check is no reason to hold the window: the views say what they cannot read.
    call('get_keyring_problem').then(
      (p) => mine === seq.current && setProblem(p ?? null),
      () => mine === seq.current && setProblem(null),
    );
  };
  useEffect(check, []);
  // A write waits for the keyring's own prompt, or the prompt was answered: asked again.
  useEvent('keyring-changed', check);
  if (problem === undefined) return <div class="boot muted">Loading…</div>;
  if (problem === null) return <>{children()}</>;
  const retry = async () => {
    setBusy(true);
    const mine = ++seq.current;
    try {
      const p = (await call('retry_keyring')) ?? null;
      if (mine === seq.current) setProblem(p);
    } catch {
      /* the text shown still holds */
    } finally {
      setBusy(false);
    }
  };
  return (
    <div class="gate" data-testid="keyring-problem">
      <div class="banner warn" data-banner="keyring">
        <span>
          <strong>Keyring</strong> — {problem}
        </span>
        <button onClick={() => void retry()} disabled={busy}>
          {busy ? 'Trying…' : 'Try again'}
        </button>
      </div>
    </div>
  );
}
