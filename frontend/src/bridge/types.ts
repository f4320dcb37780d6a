// Shapes the page exchanges with the native side.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

// The channel a native command can write to: the framework's injected `Channel` (or the
// fallback core module's), constructed with the page's message handler.
export interface NativeChannel {
  onmessage?: (message: unknown) => void;
  id?: number;
  toIPC?: () => string;
  toJSON?: () => string;
  close?: () => void;
}

export type NativeChannelClass = new (onmessage?: (message: unknown) => void) => NativeChannel;

export type InvokeFn = (command: string, args?: unknown) => Promise<unknown>;

// The globals the framework injects into every page, as far as the page reads them.
export interface ZevWindow {
  __ZEV_INTERNALS__?: unknown;
  invoke?: InvokeFn;
  Channel?: NativeChannelClass;
  ipc?: { postMessage?: (text: string) => void };
  __kestranePageDiagnostics?: PageDiagnosticsApi;
}

export interface PageDiagnosticsApi {
  send(message: Record<string, unknown>): void;
  reportError(error: unknown): void;
}

// One parameter entry of "core.param.list".
export interface ParamListEntry {
  param_id: number;
  display_name: string;
  value: number;
  default_value?: number;
  text?: string;
  step?: number;
  kind?: string;
  options?: unknown;
}

export interface InitialState {
  plugin_name: string;
  params: ParamListEntry[];
}

// Reply of "core.param_edit.value".
export interface ParamEditReply {
  ok?: boolean;
  value?: number;
  text?: string;
}

export interface FrontendRuntimeContext {
  os?: string;
  pluginFormat?: string;
  hostFamily?: string;
  hostName?: string;
  processName?: string;
}

export interface ResizeRequest {
  dragId: number;
  width?: number;
  height?: number;
}
