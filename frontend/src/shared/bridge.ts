// The one way pages reach the core. Outside the app shell (a plain browser) every command resolves
// to nothing so pages show their empty states; in the tour's demo mode writers never reach the core
// and readers answer sample data.
import type { CommandArgs, CommandName } from './commands.gen';
import { DEMO_WRITERS, demoAnswer } from './demo';

export interface OrvoChannel {
  onmessage: ((msg: any) => void) | null;
}

export interface OrvoApi {
  invoke(cmd: string, args?: object): Promise<any>;
  listen(event: string, handler: (payload: any) => void): Promise<() => void>;
  emit?(event: string, payload?: any): Promise<void>;
  Channel: new () => OrvoChannel;
  windowLabel: string;
  shell?: Record<string, any>;
}

declare global {
  interface Window {
    __ORVO__?: OrvoApi;
  }
}

export function api(): OrvoApi | undefined {
  return window.__ORVO__;
}

export function inShell(): boolean {
  return !!window.__ORVO__;
}

let demoMode = false;
export function setDemoMode(on: boolean): void {
  demoMode = on;
}
export function isDemoMode(): boolean {
  return demoMode;
}

function isEmptySample(v: unknown): boolean {
  if (v === undefined || v === null) return true;
  if (Array.isArray(v)) return v.length === 0;
  if (typeof v === 'object') return Object.keys(v as object).length === 0;
  return false;
}

export async function call<K extends CommandName>(name: K, ...rest: {} extends CommandArgs[K] ? [CommandArgs[K]?] : [CommandArgs[K]]): Promise<any> {
  const a = api();
  if (!a) return undefined;
  const args = (rest[0] ?? {}) as Record<string, unknown>;
  if (demoMode) {
    if (DEMO_WRITERS.has(name)) return undefined;
    const sample = demoAnswer(name, args);
    if (!isEmptySample(sample)) return sample;
  }
  return a.invoke(name, args);
}

/// A streaming command's channel; null outside the shell.
export function channel(onmessage: (msg: any) => void): OrvoChannel | null {
  const a = api();
  if (!a) return null;
  const ch = new a.Channel();
  ch.onmessage = onmessage;
  return ch;
}

/// Subscribes to a core event; resolves to the release function (a no-op outside the shell).
export async function listen(event: string, handler: (payload: any) => void): Promise<() => void> {
  const a = api();
  if (!a) return () => {};
  return a.listen(event, handler);
}

/// The text a rejected command carries: a plain message or a CommandError object.
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e && typeof e === 'object') {
    const o = e as Record<string, unknown>;
    if (typeof o.message === 'string') return o.message;
  }
  return String(e);
}
