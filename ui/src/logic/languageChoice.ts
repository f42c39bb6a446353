export const LANGUAGES = ["en", "ja", "de", "fr", "es", "zh-Hans"] as const;
export type Language = (typeof LANGUAGES)[number];

/** Maps one browser language tag to the UI language it selects ("en" for any other). */
export function mapLanguageTag(tag: string): Language {
  const t = tag.trim().toLowerCase();
  if (t.startsWith("ja")) return "ja";
  if (t.startsWith("de")) return "de";
  if (t.startsWith("fr")) return "fr";
  if (t.startsWith("es")) return "es";
  if (t.startsWith("zh-hans") || t.startsWith("zh-cn") || t.startsWith("zh-sg")) return "zh-Hans";
  return "en";
}

/**
 * The first preferred language the page has texts for. Tags of other
 * languages (pt-BR, zh-TW, a bare zh) are skipped rather than taken as English.
 */
export function chooseLanguage(preferred: readonly string[], single: string | undefined): Language {
  const list = preferred.length > 0 ? preferred : single !== undefined ? [single] : [];
  for (const entry of list) {
    const mapped = mapLanguageTag(entry);
    if (mapped !== "en" || entry.trim().toLowerCase().startsWith("en")) return mapped;
  }
  return "en";
}
