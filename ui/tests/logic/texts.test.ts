import { test } from "node:test";
import assert from "node:assert/strict";
import { LANGUAGES } from "../../src/logic/languageChoice.js";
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
  assert.ok(Object.keys(TEXT_TABLES).length >= 2);
});

test("languages without a table show English; Japanese uses its own buttons", () => {
  for (const language of LANGUAGES) assert.ok(textsFor(language).consent.allow.length > 0);
  assert.equal(textsFor("fr").consent.allow, TEXT_TABLES.fr?.consent.allow ?? "Allow");
  assert.equal(textsFor("ja").consent.allow, "協力する");
  assert.equal(textsFor("ja").consent.deny, "送信しない");
  assert.equal(textsFor("en").controls.expand, "Expand controls");
});
