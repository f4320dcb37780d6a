// The page's languages and how the interface language is resolved.
export const LANGUAGES = ["en", "ja", "de", "fr", "es", "zh-Hans"] as const;
export type Language = (typeof LANGUAGES)[number];
export type LanguageSetting = Language | "system";

export const LANGUAGE_SETTINGS: readonly LanguageSetting[] = ["system", ...LANGUAGES];

// Names in the language selector ("System" is translated, see the settings table).
export const LANGUAGE_NAMES: Record<Language, string> = {
  en: "English",
  ja: "日本語",
  de: "Deutsch",
  fr: "Français",
  es: "Español",
  "zh-Hans": "简体中文",
};

export function isLanguageSetting(value: unknown): value is LanguageSetting {
  return typeof value === "string" && (LANGUAGE_SETTINGS as readonly string[]).includes(value);
}

function mapTag(tag: string): Language {
  const t = tag.trim().toLowerCase();
  if (t.startsWith("ja")) return "ja";
  if (t.startsWith("de")) return "de";
  if (t.startsWith("fr")) return "fr";
  if (t.startsWith("es")) return "es";
  if (t.startsWith("zh-hans") || t.startsWith("zh-cn") || t.startsWith("zh-sg")) return "zh-Hans";
  return "en";
}

// "system" follows the browser's preferred languages: the first tag that maps to a language
// other than English, or that is English itself, decides; otherwise English.
export function resolveSystemLanguage(preferred: readonly string[]): Language {
  for (const tag of preferred) {
    const language = mapTag(tag);
    if (language !== "en" || tag.trim().toLowerCase().startsWith("en")) return language;
  }
  return "en";
}

export function browserLanguages(): string[] {
  const nav = typeof navigator === "undefined" ? undefined : navigator;
  if (!nav) return [];
  if (nav.languages && nav.languages.length > 0) return [...nav.languages];
  return nav.language ? [nav.language] : [];
}

export function resolveLanguage(setting: LanguageSetting, preferred: readonly string[] = browserLanguages()): Language {
  return setting === "system" ? resolveSystemLanguage(preferred) : setting;
}
