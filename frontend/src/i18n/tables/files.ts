// What the page says about the user's settings and preset files (one moved aside, unreadable,
// read-only, or no folder for them at all); see i18n/failures.ts for the messages they stand for.
import type { TextTable } from "../text";

export type FileKey =
  | "settingsMovedAside" | "settingsUnreadable" | "settingsReadOnly" | "settingsNotSaved" | "settingsNoFolder"
  | "presetsMovedAside" | "presetsUnreadable" | "presetsReadOnly" | "presetsNotSaved";

export const fileTexts: TextTable<FileKey> = {
  en: {
    settingsMovedAside: "Your settings file could not be read and was moved aside to {file}. Kestrane uses its default settings.",
    settingsUnreadable: "Your settings file {file} cannot be read ({reason}). Kestrane uses its default settings and leaves the file as it is; changes are not saved.",
    settingsReadOnly: "The setting was not saved: your settings file {file} is read-only, and Kestrane leaves it as it is.",
    settingsNotSaved: "The setting was not saved: {file}: {reason}",
    settingsNoFolder: "Settings cannot be saved: the host was started without HOME or XDG_CONFIG_HOME, so Kestrane has no folder for them. It uses its default settings.",
    presetsMovedAside: "Your user preset file could not be read and was moved aside to {file}. The list of user presets starts empty.",
    presetsUnreadable: "Your user preset file {file} cannot be read ({reason}). Your user presets are not shown, and Kestrane leaves the file as it is; new presets are not saved.",
    presetsReadOnly: "The preset was not saved: your user preset file {file} is read-only, and Kestrane leaves it as it is.",
    presetsNotSaved: "The preset was not saved: {file}: {reason}",
  },
  ja: {
    settingsMovedAside: "設定ファイルを読み込めなかったため、{file} に移動しました。Kestrane は既定の設定を使用します。",
    settingsUnreadable: "設定ファイル {file} を読み込めません ({reason})。Kestrane は既定の設定を使用し、ファイルはそのまま残します。変更は保存されません。",
    settingsReadOnly: "設定は保存されませんでした: 設定ファイル {file} は読み取り専用のため、Kestrane はそのまま残します。",
    settingsNotSaved: "設定は保存されませんでした: {file}: {reason}",
    settingsNoFolder: "設定を保存できません: ホストが HOME も XDG_CONFIG_HOME もない状態で起動されたため、Kestrane には設定用のフォルダーがありません。既定の設定を使用します。",
    presetsMovedAside: "ユーザープリセットファイルを読み込めなかったため、{file} に移動しました。ユーザープリセットの一覧は空の状態から始まります。",
    presetsUnreadable: "ユーザープリセットファイル {file} を読み込めません ({reason})。ユーザープリセットは表示されず、Kestrane はファイルをそのまま残します。新しいプリセットは保存されません。",
    presetsReadOnly: "プリセットは保存されませんでした: ユーザープリセットファイル {file} は読み取り専用のため、Kestrane はそのまま残します。",
    presetsNotSaved: "プリセットは保存されませんでした: {file}: {reason}",
  },
  de: {
    settingsMovedAside: "Ihre Einstellungsdatei konnte nicht gelesen werden und wurde nach {file} verschoben. Kestrane verwendet die Standardeinstellungen.",
    settingsUnreadable: "Ihre Einstellungsdatei {file} kann nicht gelesen werden ({reason}). Kestrane verwendet die Standardeinstellungen und lässt die Datei unverändert; Änderungen werden nicht gespeichert.",
    settingsReadOnly: "Die Einstellung wurde nicht gespeichert: Ihre Einstellungsdatei {file} ist schreibgeschützt, und Kestrane lässt sie unverändert.",
    settingsNotSaved: "Die Einstellung wurde nicht gespeichert: {file}: {reason}",
    settingsNoFolder: "Einstellungen können nicht gespeichert werden: Der Host wurde ohne HOME und ohne XDG_CONFIG_HOME gestartet, daher hat Kestrane keinen Ordner dafür. Es werden die Standardeinstellungen verwendet.",
    presetsMovedAside: "Ihre Benutzer-Preset-Datei konnte nicht gelesen werden und wurde nach {file} verschoben. Die Liste der Benutzer-Presets beginnt leer.",
    presetsUnreadable: "Ihre Benutzer-Preset-Datei {file} kann nicht gelesen werden ({reason}). Ihre Benutzer-Presets werden nicht angezeigt, und Kestrane lässt die Datei unverändert; neue Presets werden nicht gespeichert.",
    presetsReadOnly: "Das Preset wurde nicht gespeichert: Ihre Benutzer-Preset-Datei {file} ist schreibgeschützt, und Kestrane lässt sie unverändert.",
    presetsNotSaved: "Das Preset wurde nicht gespeichert: {file}: {reason}",
  },
  fr: {
    settingsMovedAside: "Votre fichier de réglages n’a pas pu être lu et a été déplacé vers {file}. Kestrane utilise les réglages par défaut.",
    settingsUnreadable: "Votre fichier de réglages {file} ne peut pas être lu ({reason}). Kestrane utilise les réglages par défaut et laisse le fichier tel quel ; les modifications ne sont pas enregistrées.",
    settingsReadOnly: "Le réglage n’a pas été enregistré : votre fichier de réglages {file} est en lecture seule, et Kestrane le laisse tel quel.",
    settingsNotSaved: "Le réglage n’a pas été enregistré : {file} : {reason}",
    settingsNoFolder: "Les réglages ne peuvent pas être enregistrés : l’hôte a été lancé sans HOME ni XDG_CONFIG_HOME, Kestrane n’a donc aucun dossier pour eux. Les réglages par défaut sont utilisés.",
    presetsMovedAside: "Votre fichier de préréglages utilisateur n’a pas pu être lu et a été déplacé vers {file}. La liste des préréglages utilisateur commence vide.",
    presetsUnreadable: "Votre fichier de préréglages utilisateur {file} ne peut pas être lu ({reason}). Vos préréglages utilisateur ne sont pas affichés et Kestrane laisse le fichier tel quel ; les nouveaux préréglages ne sont pas enregistrés.",
    presetsReadOnly: "Le préréglage n’a pas été enregistré : votre fichier de préréglages utilisateur {file} est en lecture seule, et Kestrane le laisse tel quel.",
    presetsNotSaved: "Le préréglage n’a pas été enregistré : {file} : {reason}",
  },
  es: {
    settingsMovedAside: "No se pudo leer tu archivo de ajustes y se ha movido a {file}. Kestrane usa los ajustes predeterminados.",
    settingsUnreadable: "No se puede leer tu archivo de ajustes {file} ({reason}). Kestrane usa los ajustes predeterminados y deja el archivo como está; los cambios no se guardan.",
    settingsReadOnly: "El ajuste no se guardó: tu archivo de ajustes {file} es de solo lectura y Kestrane lo deja como está.",
    settingsNotSaved: "El ajuste no se guardó: {file}: {reason}",
    settingsNoFolder: "No se pueden guardar los ajustes: el host se inició sin HOME ni XDG_CONFIG_HOME, así que Kestrane no tiene una carpeta para ellos. Se usan los ajustes predeterminados.",
    presetsMovedAside: "No se pudo leer tu archivo de presets de usuario y se ha movido a {file}. La lista de presets de usuario empieza vacía.",
    presetsUnreadable: "No se puede leer tu archivo de presets de usuario {file} ({reason}). Tus presets de usuario no se muestran y Kestrane deja el archivo como está; los presets nuevos no se guardan.",
    presetsReadOnly: "El preset no se guardó: tu archivo de presets de usuario {file} es de solo lectura y Kestrane lo deja como está.",
    presetsNotSaved: "El preset no se guardó: {file}: {reason}",
  },
  "zh-Hans": {
    settingsMovedAside: "无法读取你的设置文件，已将其移至 {file}。Kestrane 将使用默认设置。",
    settingsUnreadable: "无法读取你的设置文件 {file}（{reason}）。Kestrane 将使用默认设置并保持该文件不变；更改不会被保存。",
    settingsReadOnly: "设置未保存：你的设置文件 {file} 为只读，Kestrane 会保持其不变。",
    settingsNotSaved: "设置未保存：{file}：{reason}",
    settingsNoFolder: "无法保存设置：宿主启动时既没有 HOME 也没有 XDG_CONFIG_HOME，因此 Kestrane 没有存放设置的文件夹。将使用默认设置。",
    presetsMovedAside: "无法读取你的用户预设文件，已将其移至 {file}。用户预设列表将从空白开始。",
    presetsUnreadable: "无法读取你的用户预设文件 {file}（{reason}）。你的用户预设不会显示，Kestrane 会保持该文件不变；新预设不会被保存。",
    presetsReadOnly: "预设未保存：你的用户预设文件 {file} 为只读，Kestrane 会保持其不变。",
    presetsNotSaved: "预设未保存：{file}：{reason}",
  },
};
