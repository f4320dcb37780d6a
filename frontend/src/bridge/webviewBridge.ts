// The page's lowest layer: finds the native bridge injected into the page and wraps it.
//
// Environments, in detection order: `zev` (the framework's `__ZEV_INTERNALS__` is present), the
// fallback `shell` (only the raw "ipc" message handler is there, for example when the injected
// scripts failed to run; our own core module then speaks the same protocol over it), and
// `unknown` (no bridge at all: every command fails).
import type { InvokeFn, NativeChannel, NativeChannelClass, ZevWindow } from "./types";

export type WebViewEnvironment = "zev" | "shell" | "unknown";

const LOG_PREFIX = "[webview-bridge]";
const CHANNEL_RETRY_MS = 100;

function win(): ZevWindow {
  return window as unknown as ZevWindow;
}

export function detectEnvironment(): WebViewEnvironment {
  const w = win();
  if (w.__ZEV_INTERNALS__ !== undefined) return "zev";
  if (w.ipc !== undefined && typeof w.ipc.postMessage === "function") return "shell";
  return "unknown";
}

interface ShellCore {
  invoke: InvokeFn;
  Channel: NativeChannelClass;
}

let shellCore: Promise<ShellCore> | null = null;

// Loads the fallback invoke/Channel module on demand (its own file in the archive).
function loadShellCore(): Promise<ShellCore> {
  if (!shellCore) {
    shellCore = import("./core").then((module) => module.installCore(window));
  }
  return shellCore;
}

export function invoke(command: string, args?: unknown): Promise<unknown> {
  switch (detectEnvironment()) {
    case "zev": {
      const fn = win().invoke;
      if (typeof fn !== "function") return Promise.reject(new Error("zev invoke not available"));
      return fn(command, args ?? {});
    }
    case "shell":
      return loadShellCore().then((core) => core.invoke(command, args ?? {}));
    default:
      return Promise.reject(new Error("No compatible WebView environment detected"));
  }
}

function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function randomBase36(length: number): string {
  let text = "";
  while (text.length < length) text += Math.random().toString(36).slice(2);
  return text.slice(0, length);
}

// A channel the page can pass as a command argument before the native channel exists. The
// native channel is created at once when the bridge is there, else after one retry.
export class ChannelWrapper {
  private handler: ((message: unknown) => void) | undefined;
  private native: NativeChannel | null = null;
  private readonly pendingToken = `__CHANNEL__:pending_${randomBase36(9)}`;
  readonly ready: Promise<void>;

  constructor(onmessage?: (message: unknown) => void) {
    this.handler = onmessage;
    this.ready = this.create();
  }

  get onmessage(): ((message: unknown) => void) | undefined {
    return this.handler;
  }

  set onmessage(handler: ((message: unknown) => void) | undefined) {
    this.handler = handler;
    if (this.native) this.native.onmessage = this.dispatch;
  }

  get created(): boolean {
    return this.native !== null;
  }

  close(): void {
    this.native?.close?.();
  }

  toJSON(): string {
    const channel = this.native;
    if (!channel) {
      console.warn(`${LOG_PREFIX} channel turned into JSON before it was created`);
      return this.pendingToken;
    }
    if (typeof channel.toJSON === "function") return channel.toJSON();
    if (typeof channel.id === "number") return `__CHANNEL__:${channel.id}`;
    if (typeof channel.toIPC === "function") return channel.toIPC();
    throw new Error("Channel not properly initialized");
  }

  private readonly dispatch = (message: unknown): void => {
    this.handler?.(message);
  };

  private install(ChannelClass: NativeChannelClass): void {
    this.native = new ChannelClass(this.dispatch);
    console.debug(`${LOG_PREFIX} channel created`);
  }

  private async create(): Promise<void> {
    let environment = detectEnvironment();
    if (environment === "unknown") {
      await delay(CHANNEL_RETRY_MS);
      environment = detectEnvironment();
      if (environment === "unknown") {
        console.error(`${LOG_PREFIX} No compatible WebView environment detected after retry`);
        return;
      }
    }
    if (environment === "zev") {
      let ChannelClass = win().Channel;
      if (typeof ChannelClass !== "function") {
        await delay(CHANNEL_RETRY_MS);
        ChannelClass = win().Channel;
      }
      if (typeof ChannelClass !== "function") {
        console.error(`${LOG_PREFIX} zev Channel not available after retry`);
        return;
      }
      this.install(ChannelClass);
      return;
    }
    const core = await loadShellCore();
    this.install(core.Channel);
  }
}

export function createChannel(onmessage?: (message: unknown) => void): ChannelWrapper {
  return new ChannelWrapper(onmessage);
}
