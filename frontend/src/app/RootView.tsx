// The root view: loads the initial state once, shows "Loading" meanwhile and the failure's
// text in place of the editor when it fails, then renders the editor; the notice stack lies
// below all of them.
import { useEffect, useState } from "preact/hooks";
import type { DeviceClient } from "../bridge/deviceCommands";
import { errorText } from "../bridge/deviceCommands";
import type { FrontendRuntime } from "../bridge/frontendRuntime";
import type { InitialState } from "../bridge/types";
import { pageDiagnostics } from "../diagnostics/pageDiagnostics";
import { startCursorSync } from "../host/cursorSync";
import { useLocale } from "../i18n/locale";
import { common } from "../i18n/tables";
import { text } from "../i18n/text";
import { NoticeStack } from "../views/layout/NoticeStack";
import { Editor } from "./Editor";
import { NoticeLists } from "./notices";

export interface RootViewProps {
  device: DeviceClient;
  hostRuntime: FrontendRuntime;
}

type LoadState = { kind: "loading" } | { kind: "failed"; message: string } | { kind: "ready"; state: InitialState };

export function RootView({ device, hostRuntime }: RootViewProps) {
  const locale = useLocale();
  const [load, setLoad] = useState<LoadState>({ kind: "loading" });
  const [notices] = useState(() => new NoticeLists());

  useEffect(() => {
    let live = true;
    device.loadInitialState().then(
      (state) => live && setLoad({ kind: "ready", state }),
      (error: unknown) => {
        pageDiagnostics().reportError(error);
        if (live) setLoad({ kind: "failed", message: errorText(error) });
      },
    );
    return () => {
      live = false;
    };
  }, [device]);

  useEffect(() => {
    let dispose: (() => void) | undefined;
    let live = true;
    hostRuntime.getFrontendRuntimeContext().then(
      (context) => {
        if (live) dispose = startCursorSync(hostRuntime, context) ?? undefined;
      },
      () => undefined,
    );
    return () => {
      live = false;
      dispose?.();
    };
  }, [hostRuntime]);

  const ready = load.kind === "ready";
  useEffect(() => {
    if (ready) pageDiagnostics().send({ event: "rendered" });
  }, [ready]);

  let view;
  if (load.kind === "loading") {
    view = <div class="screen screen--loading">{text(common, locale, "loading")}</div>;
  } else if (load.kind === "failed") {
    view = (
      <div class="screen screen--failed" role="alert">
        {load.message}
      </div>
    );
  } else {
    view = <Editor initial={load.state} device={device} hostRuntime={hostRuntime} notices={notices} />;
  }
  return (
    <>
      {view}
      <NoticeStack notices={notices} />
    </>
  );
}
