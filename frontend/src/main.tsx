// Start-up of the editor page, in this order: the two runtimes, host key routing and focus
// rings, the bridge status of a page in a browser, the "script" diagnostic, the interface language, the theme, the context-menu guard, the root.
import { render } from "preact";
import "./styles/fonts.css";
import "./styles/app.css";
import { createFrontendRuntime } from "./bridge/frontendRuntime";
import { DeviceClient } from "./bridge/deviceCommands";
import { installHostKeyRouting } from "./host/keyRouting";
import { installFocusRing } from "./host/focusRing";
import { pageDiagnostics } from "./diagnostics/pageDiagnostics";
import { setLanguage } from "./i18n/locale";
import { applyTheme } from "./theme/theme";
import { installContextMenuGuard } from "./host/contextMenu";
import { RootView } from "./app/RootView";
import { watchBridgeStatus } from "./bridge/browserConnection";

const deviceRuntime = createFrontendRuntime();
const hostRuntime = createFrontendRuntime();
installHostKeyRouting(hostRuntime);
installFocusRing(document);
watchBridgeStatus(window);

pageDiagnostics().send({ event: "script" });
setLanguage("system");
applyTheme();
installContextMenuGuard(document);

const root = document.getElementById("root");
if (root) render(<RootView device={new DeviceClient(deviceRuntime)} hostRuntime={hostRuntime} />, root);
