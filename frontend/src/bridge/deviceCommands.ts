// Device commands and subscriptions every product feature goes through.
import type { FrontendRuntime } from "./frontendRuntime";
import type { ChannelWrapper } from "./webviewBridge";
import type { InitialState, ParamEditReply, ParamListEntry } from "./types";

export interface DeviceCommand {
  type: string;
  [argument: string]: unknown;
}

export interface DeviceReply {
  ok?: boolean;
  result?: unknown;
  [key: string]: unknown;
}

export interface BackendError {
  type: "kalvor.backend_error.v1";
  code: string;
  message: string;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// The page's access to the device: one object per page, built on the first runtime.
export class DeviceClient {
  constructor(readonly runtime: FrontendRuntime) {}

  // `execute_device_command` with {request:{command}}; resolves to the native reply object.
  async execute(command: DeviceCommand): Promise<DeviceReply> {
    const reply = await this.runtime.invoke("execute_device_command", { request: { command } });
    return isObject(reply) ? (reply as DeviceReply) : {};
  }

  // A product command's `result` (commands whose type begins "kestrane.").
  async product<T = unknown>(type: string, args: Record<string, unknown> = {}): Promise<T | undefined> {
    const reply = await this.execute({ type, ...args });
    return reply.result as T | undefined;
  }

  async listParams(): Promise<ParamListEntry[]> {
    const reply = await this.execute({ type: "core.param.list" });
    // The standard command answers {ok, params}; the managed command wraps it in `result`.
    const result = isObject(reply.result) ? reply.result : {};
    const params = (result as { params?: unknown }).params ?? (reply as { params?: unknown }).params;
    return Array.isArray(params) ? (params as ParamListEntry[]) : [];
  }

  async beginEdit(paramId: number): Promise<unknown> {
    const reply = await this.execute({ type: "core.param_edit.begin", param_id: paramId });
    return reply.result ?? {};
  }

  async editValue(paramId: number, value: number): Promise<ParamEditReply> {
    const reply = await this.execute({ type: "core.param_edit.value", param_id: paramId, value });
    const result = reply.result ?? {};
    return isObject(result) ? (result as ParamEditReply) : {};
  }

  async endEdit(paramId: number): Promise<unknown> {
    const reply = await this.execute({ type: "core.param_edit.end", param_id: paramId });
    return reply.result ?? {};
  }

  async pluginInfo(): Promise<{ plugin_name?: string }> {
    const reply = await this.runtime.invoke("get_plugin_info");
    return isObject(reply) ? (reply as { plugin_name?: string }) : {};
  }

  async loadInitialState(): Promise<InitialState> {
    const [info, params] = await Promise.all([this.pluginInfo(), this.listParams()]);
    return { plugin_name: typeof info.plugin_name === "string" ? info.plugin_name : "", params };
  }

  log(level: "error" | "warn" | "info" | "debug", message: string, data?: unknown): Promise<unknown> {
    return this.runtime.writeToLog({ level, message, data });
  }

  async subscribeDeviceEvents(onmessage: (message: unknown) => void): Promise<ChannelWrapper> {
    const channel = this.runtime.createChannel(onmessage);
    await channel.ready;
    await this.runtime.invoke("subscribe_device_events", { channel });
    return channel;
  }

  async subscribeBackendErrors(onerror: (error: BackendError) => void): Promise<ChannelWrapper> {
    const channel = this.runtime.createChannel((message) => {
      if (isBackendError(message)) onerror(message);
    });
    await channel.ready;
    await this.runtime.invoke("subscribe_backend_errors", { channel });
    return channel;
  }
}

export function isBackendError(message: unknown): message is BackendError {
  return (
    isObject(message) &&
    message.type === "kalvor.backend_error.v1" &&
    typeof message.code === "string" &&
    typeof message.message === "string"
  );
}

// The text of a failure as the page shows it.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}
