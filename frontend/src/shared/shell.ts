// What the application shell injects into every page: the command and event bridge, channels for
// streaming commands, and the shell's own operations (each optional: an older shell or a plain
// browser may lack any of them, so callers check before use).

export interface OrvoChannel {
  onmessage: ((msg: unknown) => void) | null;
}

export interface ShellOps {
  window?: Partial<Record<string, (...args: unknown[]) => Promise<unknown>>>;
  invoke?: (cmd: string, args?: object) => Promise<unknown>;
  dialog?: { open?: (options: object) => Promise<unknown> };
  app?: { version?: () => Promise<unknown> };
}

export interface OrvoApi {
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  emit?(event: string, payload?: unknown): Promise<void>;
  Channel: new () => OrvoChannel;
  windowLabel: string;
  shell?: ShellOps;
}

declare global {
  interface Window {
    __ORVO__?: OrvoApi;
  }
}
