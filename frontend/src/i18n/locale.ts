// The page-wide interface language: the setting, the resolved locale, and the root element's
// `lang` and `data-locale`. Views read it with `useLocale` and re-render on change.
import { useEffect, useState } from "preact/hooks";
import { resolveLanguage, type Language, type LanguageSetting } from "./languages";

let setting: LanguageSetting = "system";
let locale: Language = "en";
const listeners = new Set<(locale: Language) => void>();

export function getLanguageSetting(): LanguageSetting {
  return setting;
}

export function getLocale(): Language {
  return locale;
}

export function setLanguage(next: LanguageSetting, preferred?: readonly string[]): Language {
  setting = next;
  locale = preferred ? resolveLanguage(next, preferred) : resolveLanguage(next);
  if (typeof document !== "undefined") {
    document.documentElement.lang = locale;
    document.documentElement.dataset.locale = locale;
  }
  for (const listener of [...listeners]) listener(locale);
  return locale;
}

export function subscribeLocale(listener: (locale: Language) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useLocale(): Language {
  const [current, setCurrent] = useState(locale);
  useEffect(() => {
    setCurrent(locale);
    return subscribeLocale(setCurrent);
  }, []);
  return current;
}
