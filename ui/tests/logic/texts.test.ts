import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { LANGUAGES, type Language } from "../../src/logic/languageChoice.js";
import { en } from "../../src/texts/en.js";
import { TEXT_TABLES, textsFor } from "../../src/texts/index.js";

/** Every key path, with the number of paragraphs where the value is a list. */
function shape(value: unknown, path = ""): string[] {
  if (typeof value === "string") return [`${path}: text`];
  if (Array.isArray(value)) return [`${path}: ${value.length} paragraphs`, ...value.flatMap((v, i) => shape(v, `${path}[${i}]`))];
  if (typeof value === "object" && value !== null)
    return Object.keys(value)
      .sort()
      .flatMap((key) => shape((value as Record<string, unknown>)[key], `${path}.${key}`));
  return [`${path}: ${typeof value}`];
}

test("every language present has every key of English, and no other", () => {
  const expected = shape(en);
  for (const [language, table] of Object.entries(TEXT_TABLES)) {
    assert.deepEqual(shape(table), expected, language);
    for (const line of shape(table)) assert.ok(!line.endsWith(": undefined"), `${language} ${line}`);
  }
  assert.deepEqual(Object.keys(TEXT_TABLES).sort(), [...LANGUAGES].sort());
});

/** A phrase set off by dashes as each language writes it; English runs the em dashes into the words. */
const DASHED_PHRASE: Record<Language, RegExp> = {
  en: /\p{L}\u2014\p{L}[^\u2014]*\p{L}\u2014\p{L}/u,
  // Spaced en dashes.
  de: / \u2013 [^\u2013]+ \u2013 /,
  // Spaced dashes held to the phrase by no-break spaces.
  fr: / [\u2013\u2014]\u00a0[^\u2013\u2014]+\u00a0[\u2013\u2014] /,
  // Paired rayas: a space before the opening one, none inside, the sentence goes on after the closing one.
  es: / \u2014\p{L}[^\u2014]*\p{L}\u2014[ ,;.]/u,
  ja: /\u2014\u2014[^\u2014]+\u2014\u2014/,
  "zh-Hans": /\u2014\u2014[^\u2014]+\u2014\u2014/,
};

test("translations keep the minus signs of the English texts and set off its dashed phrases in their own way", () => {
  const count = (text: string, ch: string) => text.split(ch).length - 1;
  for (const [language, table] of Object.entries(TEXT_TABLES)) {
    for (const [id, entry] of Object.entries(en.presets)) {
      const translated = table.presets[id];
      const joined = [...translated.description, translated.targetGainReduction ?? ""].join("\n");
      const original = [...entry.description, entry.targetGainReduction ?? ""].join("\n");
      assert.equal(count(joined, "\u2212"), count(original, "\u2212"), `${language} ${id} minus signs`);
      assert.equal(DASHED_PHRASE[language as Language].test(joined), DASHED_PHRASE.en.test(original), `${language} ${id} dashed phrase`);
      if (language !== "en") assert.doesNotMatch(joined, /\p{L}\u2014\p{L}/u, `${language} ${id} English dashes`);
      assert.ok(!/(^|\s)-\d/.test(translated.targetGainReduction ?? ""), `${language} ${id} hyphen-minus`);
    }
  }
});

test("languages without a table show English; Japanese uses its own buttons", () => {
  for (const language of LANGUAGES) assert.ok(textsFor(language).consent.allow.length > 0);
  assert.equal(textsFor("fr").consent.allow, "Autoriser");
  assert.equal(textsFor("ja").consent.allow, "協力する");
  assert.equal(textsFor("ja").consent.deny, "送信しない");
  assert.equal(textsFor("en").controls.expand, "Expand controls");
});

/** Every text of a table, flattened. */
const allTexts = (value: unknown): string[] =>
  typeof value === "string" ? [value] : typeof value === "object" && value !== null ? Object.values(value).flatMap(allTexts) : [];

/** A help page (the sources, as the archive and the plug-in's folder get them). */
const helpPage = (language: string) => readFileSync(new URL(`../../../public/help/${language}.html`, import.meta.url), "utf8");

test("Snap Adjust names the knobs by their labels, in the knobs' order, in the settings help and the help pages", () => {
  const order = (text: string, labels: string[]) => labels.map((label) => text.indexOf(label));
  for (const [language, table] of Object.entries(TEXT_TABLES)) {
    const faq = /<summary>[^<]*Snap Adjust[^<]*<\/summary>([\s\S]*?)<\/details>/.exec(helpPage(language))?.[1] ?? "";
    const help = table.autoSnapHelp[1]!;
    // The English help text keeps its wording; the labels are the knobs' own elsewhere.
    const positions = language === "en" ? order(help, ["input gain", "threshold", "saturation"]) : order(help, ["Input Gain", "Threshold", "Saturation"]);
    for (const [what, found] of [
      ["settings help", positions],
      ["help page", order(faq, ["Input Gain", "Threshold", "Saturation"])],
    ] as const) {
      assert.ok(found.every((at) => at >= 0), `${language} ${what} names every knob: ${found}`);
      assert.ok(found[0]! < found[1]! && found[1]! < found[2]!, `${language} ${what} in the knobs' order: ${found}`);
    }
  }
});

test("French keeps a number and its unit together with a no-break space", () => {
  const units = /\d[ \t\n]+(dBFS|dB|%|Hz|ms)(?![\p{L}])/u;
  const texts = [...allTexts(TEXT_TABLES.fr), helpPage("fr").replace(/<[^>]*>/g, " ")];
  for (const text of texts) assert.doesNotMatch(text, units, text);
  assert.ok(texts.some((text) => /\d\u00a0dB/.test(text)), "the texts have units at all");
});

test("the reported mistranslations stay mended", () => {
  const cases: [keyof typeof TEXT_TABLES, string, string][] = [
    ["zh-Hans", "母线", "bus stands for the master bus"],
    ["zh-Hans", "自动 Snap", "the settings name Auto Snap as the browser does"],
    ["fr", "transitoires abruptes", "transitoire is masculine"],
    ["fr", "mélange sec", "a blend with some dry signal"],
    ["es", "transitorios agudos", "abrupt, not high-pitched"],
    ["es", "mezcla seca", "a blend with some dry signal"],
    ["de", "trockener Mix", "a blend with some dry signal"],
    ["es", "objetivo Input Gain", "the target level is not Input Gain"],
    ["de", "harte Clipping-Verzerrungen", "harsh is not the product's hard clipping"],
  ];
  for (const [language, wrong, why] of cases) {
    assert.ok(!allTexts(TEXT_TABLES[language]).some((text) => text.includes(wrong)), `${language} "${wrong}": ${why}`);
  }
  for (const table of Object.values(TEXT_TABLES)) assert.match(table.settings.preset.autoSnap, /Auto Snap/);
  const vocal = TEXT_TABLES.ja.presets["vocal-smoother"]!.description[1]!;
  assert.equal(vocal.split("。").length - 1, 1, "the vocal preset's long paragraph is one sentence");
  assert.ok(vocal.endsWith("。"));
});
