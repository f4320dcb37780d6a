// Typed access to the start page's diagnostics script (`window.__kestranePageDiagnostics`).
// Without it (a page opened outside the archive) reports go nowhere.
import type { PageDiagnosticsApi, ZevWindow } from "../bridge/types";

const silent: PageDiagnosticsApi = { send: () => undefined, reportError: () => undefined };

export function pageDiagnostics(): PageDiagnosticsApi {
  return (window as unknown as ZevWindow).__kestranePageDiagnostics ?? silent;
}
