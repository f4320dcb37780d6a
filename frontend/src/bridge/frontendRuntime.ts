// The managed GUI commands and the GUI host's window commands, by name. The page builds two
// instances at script load (device commands and subscriptions; host routing, cursor and
// resize); both forward to the same bridge.
import { createChannel, invoke, type ChannelWrapper } from "./webviewBridge";
import type { FrontendRuntimeContext, ResizeRequest } from "./types";

export interface LogEntry {
  level: "error" | "warn" | "info" | "debug";
  message: string;
  target?: string;
  data?: unknown;
}

export interface FrontendRuntime {
  invoke(command: string, args?: unknown): Promise<unknown>;
  createChannel(onmessage?: (message: unknown) => void): ChannelWrapper;
  writeToLog(entry: LogEntry): Promise<unknown>;
  focusHostWindow(): Promise<unknown>;
  getFrontendRuntimeContext(): Promise<FrontendRuntimeContext>;
  beginGuiResizeDrag(request: ResizeRequest): Promise<unknown>;
  requestGuiResize(request: ResizeRequest): Promise<unknown>;
  endGuiResizeDrag(request: ResizeRequest): Promise<unknown>;
  applyNativeCursor(cursorIntent: string, reason: string): Promise<unknown>;
}

export function createFrontendRuntime(invokeFn: typeof invoke = invoke): FrontendRuntime {
  return {
    invoke: (command, args) => invokeFn(command, args),
    createChannel: (onmessage) => createChannel(onmessage),
    writeToLog: (entry) => invokeFn("write_to_log", { entry }),
    focusHostWindow: () => invokeFn("focus_host_window"),
    getFrontendRuntimeContext: () => invokeFn("get_frontend_runtime_context") as Promise<FrontendRuntimeContext>,
    beginGuiResizeDrag: (request) => invokeFn("begin_gui_resize_drag", { request }),
    requestGuiResize: (request) => invokeFn("request_gui_resize", { request }),
    endGuiResizeDrag: (request) => invokeFn("end_gui_resize_drag", { request }),
    applyNativeCursor: (cursorIntent, reason) => invokeFn("apply_native_cursor", { cursorIntent, reason }),
  };
}
