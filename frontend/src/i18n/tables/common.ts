// Common labels shared by every view.
import type { TextTable } from "../text";

export type CommonKey =
  | "presets" | "factory" | "user" | "load" | "update" | "rename" | "delete" | "save" | "cancel" | "close"
  | "saveCurrent" | "saveTitle" | "renameTitle" | "deleteTitle" | "presetName" | "presetActions" | "closePresets"
  | "previousPreset" | "nextPreset" | "settings" | "about" | "openSourceLicenses" | "licensesLoadError" | "back"
  | "userGuide" | "language" | "hoverHelp" | "system" | "off" | "on" | "loading" | "help" | "openUserGuide";

export const common: TextTable<CommonKey> = {
  en: {
    presets: "Presets", factory: "Factory", user: "User", load: "Load", update: "Update", rename: "Rename",
    delete: "Delete", save: "Save", cancel: "Cancel", close: "Close", saveCurrent: "Save Current…",
    saveTitle: "Save current settings", renameTitle: "Rename preset", deleteTitle: "Delete preset",
    presetName: "Preset name", presetActions: "Preset actions", closePresets: "Close presets",
    previousPreset: "Previous preset", nextPreset: "Next preset", settings: "Settings", about: "About {product}",
    openSourceLicenses: "Open Source Licenses", licensesLoadError: "Could not load the licenses.", back: "Back",
    userGuide: "User guide", language: "Language", hoverHelp: "Hover help", system: "System", off: "Off", on: "On",
    loading: "Loading", help: "Help: {label}", openUserGuide: "Learn more in User guide ↗",
  },
  ja: {
    presets: "プリセット", factory: "ファクトリー", user: "ユーザー", load: "読み込む", update: "上書き", rename: "名前を変更",
    delete: "削除", save: "保存", cancel: "キャンセル", close: "閉じる", saveCurrent: "現在の設定を保存…",
    saveTitle: "現在の設定を保存", renameTitle: "プリセット名を変更", deleteTitle: "プリセットを削除",
    presetName: "プリセット名", presetActions: "プリセットの操作", closePresets: "プリセットを閉じる",
    previousPreset: "前のプリセット", nextPreset: "次のプリセット", settings: "設定", about: "{product} について",
    openSourceLicenses: "オープンソースライセンス", licensesLoadError: "ライセンスを読み込めませんでした。", back: "戻る",
    userGuide: "ユーザーガイド", language: "言語", hoverHelp: "ホバーヘルプ", system: "システム", off: "オフ", on: "オン",
    loading: "読み込み中", help: "ヘルプ: {label}", openUserGuide: "ユーザーガイドで詳しく見る ↗",
  },
  de: {
    presets: "Presets", factory: "Werk", user: "Benutzer", load: "Laden", update: "Aktualisieren", rename: "Umbenennen",
    delete: "Löschen", save: "Speichern", cancel: "Abbrechen", close: "Schließen", saveCurrent: "Aktuelle speichern…",
    saveTitle: "Aktuelle Einstellungen speichern", renameTitle: "Preset umbenennen", deleteTitle: "Preset löschen",
    presetName: "Preset-Name", presetActions: "Preset-Aktionen", closePresets: "Presets schließen",
    previousPreset: "Vorheriges Preset", nextPreset: "Nächstes Preset", settings: "Einstellungen", about: "Über {product}",
    openSourceLicenses: "Open-Source-Lizenzen", licensesLoadError: "Die Lizenzen konnten nicht geladen werden.", back: "Zurück",
    userGuide: "Benutzerhandbuch", language: "Sprache", hoverHelp: "Hover-Hilfe", system: "System", off: "Aus", on: "Ein",
    loading: "Wird geladen", help: "Hilfe: {label}", openUserGuide: "Mehr im Benutzerhandbuch ↗",
  },
  fr: {
    presets: "Préréglages", factory: "Usine", user: "Utilisateur", load: "Charger", update: "Mettre à jour", rename: "Renommer",
    delete: "Supprimer", save: "Enregistrer", cancel: "Annuler", close: "Fermer", saveCurrent: "Enregistrer l’actuel…",
    saveTitle: "Enregistrer les réglages actuels", renameTitle: "Renommer le préréglage", deleteTitle: "Supprimer le préréglage",
    presetName: "Nom du préréglage", presetActions: "Actions du préréglage", closePresets: "Fermer les préréglages",
    previousPreset: "Préréglage précédent", nextPreset: "Préréglage suivant", settings: "Réglages", about: "À propos de {product}",
    openSourceLicenses: "Licences open source", licensesLoadError: "Impossible de charger les licences.", back: "Retour",
    userGuide: "Guide d’utilisation", language: "Langue", hoverHelp: "Aide au survol", system: "Système", off: "Désactivé", on: "Activé",
    loading: "Chargement", help: "Aide : {label}", openUserGuide: "En savoir plus dans le guide ↗",
  },
  es: {
    presets: "Presets", factory: "Fábrica", user: "Usuario", load: "Cargar", update: "Actualizar", rename: "Renombrar",
    delete: "Eliminar", save: "Guardar", cancel: "Cancelar", close: "Cerrar", saveCurrent: "Guardar actual…",
    saveTitle: "Guardar ajustes actuales", renameTitle: "Renombrar preset", deleteTitle: "Eliminar preset",
    presetName: "Nombre del preset", presetActions: "Acciones del preset", closePresets: "Cerrar presets",
    previousPreset: "Preset anterior", nextPreset: "Preset siguiente", settings: "Ajustes", about: "Acerca de {product}",
    openSourceLicenses: "Licencias de código abierto", licensesLoadError: "No se pudieron cargar las licencias.", back: "Atrás",
    userGuide: "Guía del usuario", language: "Idioma", hoverHelp: "Ayuda al pasar el ratón", system: "Sistema", off: "No", on: "Sí",
    loading: "Cargando", help: "Ayuda: {label}", openUserGuide: "Más información en la guía ↗",
  },
  "zh-Hans": {
    presets: "预设", factory: "出厂", user: "用户", load: "加载", update: "更新", rename: "重命名",
    delete: "删除", save: "保存", cancel: "取消", close: "关闭", saveCurrent: "保存当前设置…",
    saveTitle: "保存当前设置", renameTitle: "重命名预设", deleteTitle: "删除预设",
    presetName: "预设名称", presetActions: "预设操作", closePresets: "关闭预设",
    previousPreset: "上一个预设", nextPreset: "下一个预设", settings: "设置", about: "关于 {product}",
    openSourceLicenses: "开源许可", licensesLoadError: "无法加载许可信息。", back: "返回",
    userGuide: "用户指南", language: "语言", hoverHelp: "悬停帮助", system: "系统", off: "关", on: "开",
    loading: "正在加载", help: "帮助：{label}", openUserGuide: "在用户指南中了解更多 ↗",
  },
};
