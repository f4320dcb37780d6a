// What the page says about its connection when it runs in an ordinary browser through the
// browser bridge (bridge/browserConnection.ts): why it is not connected, and that it tries again.
import type { TextTable } from "../text";

export type ConnectionKey = "otherBrowser" | "editorClosed" | "tooLarge" | "cutOff" | "lost";

export const connectionTexts: TextTable<ConnectionKey> = {
  en: {
    otherBrowser: "Another browser is already connected to this plug-in's editor. This page connects as soon as it leaves.",
    editorClosed: "The plug-in's editor was closed. This page connects again when it is opened.",
    tooLarge: "The page sent a message larger than the plug-in accepts, and the connection ended. Connecting again…",
    cutOff: "The plug-in ended the connection: the page sent more than it reads, or left its replies unread. Connecting again…",
    lost: "The connection to the plug-in was lost. Connecting again…",
  },
  ja: {
    otherBrowser: "別のブラウザーがこのプラグインのエディターに接続しています。そのブラウザーが切断すると、このページが接続します。",
    editorClosed: "プラグインのエディターが閉じられました。再び開かれると、このページは接続し直します。",
    tooLarge: "ページがプラグインの受け付けるサイズを超えるメッセージを送ったため、接続が切れました。再接続しています…",
    cutOff: "プラグインが接続を終了しました。ページの送信が読み取りより多いか、応答を読んでいません。再接続しています…",
    lost: "プラグインとの接続が切れました。再接続しています…",
  },
  de: {
    otherBrowser: "Ein anderer Browser ist bereits mit dem Editor dieses Plug-ins verbunden. Diese Seite verbindet sich, sobald er die Verbindung trennt.",
    editorClosed: "Der Editor des Plug-ins wurde geschlossen. Diese Seite verbindet sich wieder, sobald er geöffnet wird.",
    tooLarge: "Die Seite hat eine Nachricht gesendet, die größer ist, als das Plug-in annimmt, und die Verbindung wurde beendet. Neue Verbindung wird hergestellt …",
    cutOff: "Das Plug-in hat die Verbindung beendet: Die Seite sendet mehr, als es liest, oder liest ihre Antworten nicht. Neue Verbindung wird hergestellt …",
    lost: "Die Verbindung zum Plug-in ist abgebrochen. Neue Verbindung wird hergestellt …",
  },
  fr: {
    otherBrowser: "Un autre navigateur est déjà connecté à l’éditeur de ce plug-in. Cette page se connecte dès qu’il le quitte.",
    editorClosed: "L’éditeur du plug-in a été fermé. Cette page se reconnecte dès qu’il est rouvert.",
    tooLarge: "La page a envoyé un message plus grand que ce que le plug-in accepte, et la connexion a pris fin. Reconnexion…",
    cutOff: "Le plug-in a mis fin à la connexion : la page envoie plus qu’il ne lit, ou ne lit pas ses réponses. Reconnexion…",
    lost: "La connexion au plug-in a été perdue. Reconnexion…",
  },
  es: {
    otherBrowser: "Otro navegador ya está conectado al editor de este plugin. Esta página se conectará en cuanto se desconecte.",
    editorClosed: "Se cerró el editor del plugin. Esta página volverá a conectarse cuando se abra.",
    tooLarge: "La página envió un mensaje más grande de lo que acepta el plugin y la conexión se cerró. Reconectando…",
    cutOff: "El plugin cerró la conexión: la página envía más de lo que lee o no lee sus respuestas. Reconectando…",
    lost: "Se perdió la conexión con el plugin. Reconectando…",
  },
  "zh-Hans": {
    otherBrowser: "另一个浏览器已连接到此插件的编辑器。它断开后，此页面会立即连接。",
    editorClosed: "插件的编辑器已关闭。编辑器再次打开时，此页面会重新连接。",
    tooLarge: "页面发送的消息超出了插件可接受的大小，连接已断开。正在重新连接…",
    cutOff: "插件结束了连接：页面发送的内容多于插件读取的内容，或未读取回复。正在重新连接…",
    lost: "与插件的连接已断开。正在重新连接…",
  },
};
