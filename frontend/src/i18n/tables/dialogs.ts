// The consent prompt, the support-file dialog and the user guide's notice.
import type { TextTable } from "../text";

export type DialogKey =
  | "consentTitle" | "consentBody" | "consentNever" | "consentLater" | "dontSend" | "allow"
  | "supportTitle" | "supportBody" | "included" | "includedLogs" | "includedReports" | "notIncluded" | "notIncludedData" | "generating"
  | "guideNotOpened";

export const dialogTexts: TextTable<DialogKey> = {
  en: {
    consentTitle: "Help us improve quality.",
    consentBody: "May we send anonymous diagnostic data and crash / internal error reports to Marrowick?",
    consentNever: "We never send audio, music data, or personal information.",
    consentLater: "You can change this setting later in the settings panel.", dontSend: "Don't Send", allow: "Allow",
    supportTitle: "Generate Support File",
    supportBody: "Kestrane will generate a support zip and open its folder. Please attach it to your support email when reporting an issue to Marrowick.",
    included: "Included", includedLogs: "Recent Kestrane log files",
    includedReports: "Recent host crash and hang reports for supported DAWs, plug-in hosts, and scanners when present",
    notIncluded: "Not included", notIncludedData: "Audio, music, or project data", generating: "Generating",
    guideNotOpened: "No browser could open the user guide. It was saved in this folder: {folder}",
  },
  ja: {
    consentTitle: "品質向上にご協力ください。",
    consentBody: "匿名の診断データとクラッシュ / 内部エラーのレポートを Marrowick に送信してもよろしいですか?",
    consentNever: "オーディオ、音楽データ、個人情報は決して送信しません。",
    consentLater: "この設定は後から設定パネルで変更できます。", dontSend: "送信しない", allow: "許可",
    supportTitle: "サポートファイルを作成",
    supportBody: "Kestrane はサポート用の zip を作成し、そのフォルダーを開きます。Marrowick に問題を報告するときはサポートメールに添付してください。",
    included: "含まれるもの", includedLogs: "最近の Kestrane のログファイル",
    includedReports: "対応する DAW、プラグインホスト、スキャナーの最近のクラッシュ / ハングレポート(ある場合)",
    notIncluded: "含まれないもの", notIncludedData: "オーディオ、音楽、プロジェクトのデータ", generating: "作成中",
    guideNotOpened: "ユーザーガイドを開けるブラウザーが見つかりませんでした。ガイドは次のフォルダーに保存されています: {folder}",
  },
  de: {
    consentTitle: "Helfen Sie uns, die Qualität zu verbessern.",
    consentBody: "Dürfen wir anonyme Diagnosedaten sowie Absturz- und interne Fehlerberichte an Marrowick senden?",
    consentNever: "Wir senden niemals Audio, Musikdaten oder persönliche Informationen.",
    consentLater: "Sie können diese Einstellung später im Einstellungsbereich ändern.", dontSend: "Nicht senden", allow: "Erlauben",
    supportTitle: "Support-Datei erstellen",
    supportBody: "Kestrane erstellt ein Support-ZIP und öffnet seinen Ordner. Bitte hängen Sie es an Ihre Support-E-Mail an, wenn Sie Marrowick ein Problem melden.",
    included: "Enthalten", includedLogs: "Aktuelle Kestrane-Protokolldateien",
    includedReports: "Aktuelle Absturz- und Hänger-Berichte unterstützter DAWs, Plug-in-Hosts und Scanner, falls vorhanden",
    notIncluded: "Nicht enthalten", notIncludedData: "Audio-, Musik- oder Projektdaten", generating: "Wird erstellt",
    guideNotOpened: "Kein Browser konnte das Benutzerhandbuch öffnen. Es wurde in diesem Ordner gespeichert: {folder}",
  },
  fr: {
    consentTitle: "Aidez-nous à améliorer la qualité.",
    consentBody: "Pouvons-nous envoyer à Marrowick des données de diagnostic anonymes et des rapports de plantage / d’erreur interne ?",
    consentNever: "Nous n’envoyons jamais d’audio, de données musicales ni d’informations personnelles.",
    consentLater: "Vous pourrez modifier ce réglage plus tard dans le panneau des réglages.", dontSend: "Ne pas envoyer", allow: "Autoriser",
    supportTitle: "Générer un fichier d’assistance",
    supportBody: "Kestrane va générer un zip d’assistance et ouvrir son dossier. Joignez-le à votre e-mail lorsque vous signalez un problème à Marrowick.",
    included: "Inclus", includedLogs: "Fichiers journaux récents de Kestrane",
    includedReports: "Rapports récents de plantage et de blocage des DAW, hôtes de plug-ins et scanners pris en charge, s’il y en a",
    notIncluded: "Non inclus", notIncludedData: "Données audio, musicales ou de projet", generating: "Génération",
    guideNotOpened: "Aucun navigateur n’a pu ouvrir le guide de l’utilisateur. Il a été enregistré dans ce dossier : {folder}",
  },
  es: {
    consentTitle: "Ayúdanos a mejorar la calidad.",
    consentBody: "¿Podemos enviar a Marrowick datos de diagnóstico anónimos e informes de fallos / errores internos?",
    consentNever: "Nunca enviamos audio, datos musicales ni información personal.",
    consentLater: "Puedes cambiar este ajuste más tarde en el panel de ajustes.", dontSend: "No enviar", allow: "Permitir",
    supportTitle: "Generar archivo de soporte",
    supportBody: "Kestrane generará un zip de soporte y abrirá su carpeta. Adjúntalo a tu correo de soporte al informar de un problema a Marrowick.",
    included: "Incluido", includedLogs: "Archivos de registro recientes de Kestrane",
    includedReports: "Informes recientes de bloqueos y cuelgues de DAW, hosts de plug-ins y escáneres compatibles, si los hay",
    notIncluded: "No incluido", notIncludedData: "Datos de audio, música o proyecto", generating: "Generando",
    guideNotOpened: "Ningún navegador pudo abrir la guía del usuario. Se guardó en esta carpeta: {folder}",
  },
  "zh-Hans": {
    consentTitle: "帮助我们提升质量。",
    consentBody: "我们可以向 Marrowick 发送匿名诊断数据和崩溃 / 内部错误报告吗？",
    consentNever: "我们绝不发送音频、音乐数据或个人信息。",
    consentLater: "你可以稍后在设置面板中更改此设置。", dontSend: "不发送", allow: "允许",
    supportTitle: "生成支持文件",
    supportBody: "Kestrane 将生成一个支持 zip 并打开其所在文件夹。向 Marrowick 报告问题时，请将其附加到支持邮件中。",
    included: "包含", includedLogs: "最近的 Kestrane 日志文件",
    includedReports: "受支持的 DAW、插件宿主和扫描器最近的崩溃与挂起报告（如有）",
    notIncluded: "不包含", notIncludedData: "音频、音乐或工程数据", generating: "正在生成",
    guideNotOpened: "没有浏览器能打开用户指南。指南已保存在此文件夹中：{folder}",
  },
};
