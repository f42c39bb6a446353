import { chooseLanguage, type Language } from "../logic/languageChoice.js";
import { en, type TextTable } from "./en.js";
import { ja } from "./ja.js";

/** Every language that has texts; a language missing here shows English. */
export const TEXT_TABLES: Partial<Record<Language, TextTable>> = { en, ja };

export function textsFor(language: Language): TextTable {
  return TEXT_TABLES[language] ?? en;
}

/** The browser's language choice, made afresh at each lookup. */
export function currentLanguage(): Language {
  const nav = globalThis.navigator;
  return chooseLanguage(nav?.languages ?? [], nav?.language);
}

export function texts(): TextTable {
  return textsFor(currentLanguage());
}
