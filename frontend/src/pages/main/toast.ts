// Toasts: any part of the main page may raise one; the shell around the views shows them.
import { errorText } from '../../shared/bridge';

export interface Toast {
  id: number;
  title: string;
  body?: string;
  ms: number;
}

let toastSeq = 0;
const toastSubs = new Set<(t: Toast) => void>();

export function toast(title: string, body?: string, ms = 4000): void {
  const t = { id: ++toastSeq, title, body, ms };
  toastSubs.forEach((f) => f(t));
}

export function onToast(f: (t: Toast) => void): () => void {
  toastSubs.add(f);
  return () => void toastSubs.delete(f);
}

/// Copies text; a failure shows "Failed to copy: " with the reason. Resolves whether it worked.
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch (e) {
    toast('Failed to copy: ' + errorText(e instanceof Error ? e.message : e));
    return false;
  }
}
