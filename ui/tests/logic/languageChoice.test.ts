import { test } from "node:test";
import assert from "node:assert/strict";
import { chooseLanguage, mapLanguageTag } from "../../src/logic/languageChoice.js";

test("language tags map by prefix, in order", () => {
  const cases: [string, string][] = [
    ["ja-JP", "ja"],
    [" JA ", "ja"],
    ["de-AT", "de"],
    ["fr-CA", "fr"],
    ["es-419", "es"],
    ["zh-Hans-CN", "zh-Hans"],
    ["zh-CN", "zh-Hans"],
    ["zh-SG", "zh-Hans"],
    ["zh-TW", "en"],
    ["zh-Hant", "en"],
    ["zh", "en"],
    ["pt-BR", "en"],
    ["en-GB", "en"],
  ];
  for (const [tag, expected] of cases) assert.equal(mapLanguageTag(tag), expected, tag);
});

test("the first preferred language with texts wins; other languages are skipped", () => {
  const cases: [string[], string | undefined, string][] = [
    [["pt-BR", "ja-JP"], undefined, "ja"],
    [["zh-TW", "en-GB"], undefined, "en"],
    [["zh-TW", "de"], undefined, "de"],
    [["zh-CN"], undefined, "zh-Hans"],
    [["en-US", "ja"], undefined, "en"],
    [["pt-BR", "zh-Hant"], undefined, "en"],
    [[], "fr-FR", "fr"],
    [[], undefined, "en"],
    [["es"], "ja", "es"],
  ];
  for (const [preferred, single, expected] of cases) {
    assert.equal(chooseLanguage(preferred, single), expected, JSON.stringify([preferred, single]));
  }
});
