import { chooseLanguage, type Language } from "../logic/languageChoice.js";
import { en, type TextTable } from "./en.js";
import { ja } from "./ja.js";
import { de } from "./de.js";
import { fr } from "./fr.js";
import { es } from "./es.js";
import { zhHans } from "./zh-Hans.js";

/** The texts of every UI language. */
export const TEXT_TABLES: Record<Language, TextTable> = { en, ja, de, fr, es, "zh-Hans": zhHans };

export function textsFor(language: Language): TextTable {
  return TEXT_TABLES[language];
}

/** The browser's language choice, made afresh at each lookup. */
export function currentLanguage(): Language {
  const nav = globalThis.navigator;
  return chooseLanguage(nav?.languages ?? [], nav?.language);
}

export function texts(): TextTable {
  return textsFor(currentLanguage());
}
