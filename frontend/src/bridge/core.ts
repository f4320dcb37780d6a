// Fallback invoke/Channel module, loaded on demand when the page finds the raw "ipc" message
// handler but not the framework's injected scripts. It installs the same page-side protocol
// the native side answers: `__ZEV_INTERNALS__` with its callback table, `invoke` messages
// {cmd, callback, error, inner} posted as JSON text, answers evaluated as
// `window.__ZEV_INTERNALS__.invoke[id](value)`, and channels fed through `runCallback` with
// {message, index} and the end marker {end: true, index}.
import type { InvokeFn, NativeChannel, NativeChannelClass } from "./types";

interface CallbackRecord {
  callback: (data: unknown) => void;
  once: boolean;
}

interface Internals {
  callbacks: Map<number, CallbackRecord>;
  channels: Map<number, NativeChannel>;
  transformCallback(callback: (data: unknown) => void, once?: boolean): number;
  runCallback(id: number, data: unknown): void;
  invoke?: Record<number, (value: unknown) => void>;
}

interface CoreWindow {
  __ZEV_INTERNALS__?: Internals;
  ipc?: { postMessage?: (text: string) => void };
}

export interface Core {
  invoke: InvokeFn;
  Channel: NativeChannelClass;
}

function installInternals(w: CoreWindow): Internals {
  if (w.__ZEV_INTERNALS__) return w.__ZEV_INTERNALS__;
  let nextId = 0;
  const internals: Internals = {
    callbacks: new Map(),
    channels: new Map(),
    transformCallback(callback, once = false) {
      const id = nextId++;
      internals.callbacks.set(id, { callback, once });
      return id;
    },
    runCallback(id, data) {
      const record = internals.callbacks.get(id);
      if (!record) return;
      record.callback(data);
      if (record.once) internals.callbacks.delete(id);
    },
  };
  w.__ZEV_INTERNALS__ = internals;
  return internals;
}

export function installCore(w: Window): Core {
  const cw = w as unknown as CoreWindow;
  const internals = installInternals(cw);
  const table: Record<number, (value: unknown) => void> = internals.invoke ?? Object.create(null);
  internals.invoke = table;

  const invoke: InvokeFn = (cmd, args = {}) =>
    new Promise((resolve, reject) => {
      const callback = internals.transformCallback(() => undefined, true);
      const error = internals.transformCallback(() => undefined, true);
      const settle = (fn: (value: unknown) => void) => (value: unknown) => {
        delete table[callback];
        delete table[error];
        fn(value);
      };
      table[callback] = settle(resolve);
      table[error] = settle(reject);
      const post = cw.ipc?.postMessage;
      if (typeof post !== "function") {
        settle(reject)(new Error("No compatible WebView environment detected"));
        return;
      }
      post.call(cw.ipc, JSON.stringify({ cmd, callback, error, inner: args }));
    });

  class Channel implements NativeChannel {
    private handler: ((message: unknown) => void) | undefined;
    private nextIndex = 0;
    private readonly pending: unknown[] = [];
    private endIndex: number | undefined;
    private alive = true;
    readonly id: number;

    constructor(onmessage?: (message: unknown) => void) {
      this.handler = onmessage;
      this.id = internals.transformCallback((raw) => this.receive(raw), false);
      internals.channels.set(this.id, this);
    }

    set onmessage(handler: ((message: unknown) => void) | undefined) {
      this.handler = handler;
    }

    get onmessage(): ((message: unknown) => void) | undefined {
      return this.handler;
    }

    close(): void {
      if (!this.alive) return;
      this.alive = false;
      this.unregister();
    }

    toIPC(): string {
      return `__CHANNEL__:${this.id}`;
    }

    private unregister(): void {
      internals.callbacks.delete(this.id);
      internals.channels.delete(this.id);
    }

    private receive(raw: unknown): void {
      if (raw === null || typeof raw !== "object") return;
      const message = raw as { end?: unknown; message?: unknown; index?: unknown };
      const index = typeof message.index === "number" ? message.index : -1;
      if (message.end) {
        this.endIndex = index;
      } else if ("message" in message) {
        if (index === this.nextIndex) {
          this.handler?.(message.message);
          this.nextIndex += 1;
        } else if (index > this.nextIndex) {
          this.pending[index] = message.message;
        }
      } else {
        return;
      }
      this.drain();
    }

    private drain(): void {
      while (this.pending[this.nextIndex] !== undefined) {
        const next = this.pending[this.nextIndex];
        delete this.pending[this.nextIndex];
        this.handler?.(next);
        this.nextIndex += 1;
      }
      if (this.endIndex !== undefined && this.nextIndex >= this.endIndex && !this.alive) this.unregister();
    }
  }

  return { invoke, Channel };
}
