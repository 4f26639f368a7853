// The one way pages reach the core. Outside the app shell (a plain browser) every command resolves
// to nothing so pages show their empty states; in demo mode (the main page's guided tour) writers
// never reach the core and readers answer the demo's sample data.
import type { CommandArgs, CommandName, CommandReply } from './commands.gen';
import { isObject } from './checks';
import type { OrvoApi, OrvoChannel } from './shell';

export type { OrvoChannel } from './shell';

export function api(): OrvoApi | undefined {
  return window.__ORVO__;
}

export function inShell(): boolean {
  return !!window.__ORVO__;
}

/// The arguments of a command: optional when it reads no required member.
export type ArgsOf<K extends CommandName> = Partial<CommandArgs[K]> extends CommandArgs[K] ? [CommandArgs[K]?] : [CommandArgs[K]];

/// Sample answers that stand in for the core while a demo runs. `answer` gives undefined for a
/// command it has no sample of.
export interface DemoSource {
  writers: ReadonlySet<CommandName>;
  answer<K extends CommandName>(name: K, args: CommandArgs[K]): CommandReply[K] | undefined;
}

let demo: DemoSource | null = null;
export function setDemoSource(source: DemoSource | null): void {
  demo = source;
}
export function isDemoMode(): boolean {
  return demo !== null;
}

function isEmptySample(v: unknown): boolean {
  if (v === undefined || v === null) return true;
  if (Array.isArray(v)) return v.length === 0;
  if (typeof v === 'object') return Object.keys(v as object).length === 0;
  return false;
}

/// Calls a command; undefined when there is no core to answer (outside the shell, or a writer in
/// demo mode).
export async function call<K extends CommandName>(name: K, ...rest: ArgsOf<K>): Promise<CommandReply[K] | undefined> {
  const a = api();
  if (!a) return undefined;
  const args = (rest[0] ?? {}) as CommandArgs[K];
  if (demo) {
    if (demo.writers.has(name)) return undefined;
    const sample = demo.answer(name, args);
    if (!isEmptySample(sample)) return sample;
  }
  return (await a.invoke(name, args)) as CommandReply[K];
}

/// One message of a streaming command: an object with a `type` and the members of that type.
export type ChannelMessage = Record<string, unknown>;

/// A streaming command's channel; null outside the shell. Messages that are not objects are dropped.
export function channel(onmessage: (msg: ChannelMessage) => void): OrvoChannel | null {
  const a = api();
  if (!a) return null;
  const ch = new a.Channel();
  ch.onmessage = (m) => {
    if (isObject(m)) onmessage(m);
  };
  return ch;
}

/// Subscribes to a core event; resolves to the release function (a no-op outside the shell).
export async function listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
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
