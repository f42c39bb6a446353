import { test } from "node:test";
import assert from "node:assert/strict";
import { firstNumberText, normaliseTypedText, parseFirstNumber, readWholeNumber } from "../../src/logic/typedNumber.js";

test("the number pattern takes the first signed number", () => {
  const cases: [string, string | undefined][] = [
    ["+40 dB", "+40"],
    ["12dB", "12"],
    [".5", ".5"],
    ["-3.0 dB", "-3.0"],
    ["abc", undefined],
    ["gain -1.25 or 3", "-1.25"],
    ["100 %", "100"],
    ["1.", "1"],
  ];
  for (const [text, expected] of cases) assert.equal(firstNumberText(text), expected, text);
  assert.equal(parseFirstNumber("abc"), undefined);
  assert.equal(parseFirstNumber(".5"), 0.5);
});

test("typed minus signs, full-width forms and decimal commas read as their ASCII forms", () => {
  const cases: [string, number | undefined][] = [
    ["\u22126", -6], // the minus sign the page prints
    ["\uff0d\uff16", -6], // full-width hyphen-minus and digit
    ["-\uff16", -6],
    ["\uff0b\uff13\uff0e\uff15 dB", 3.5],
    ["\uff11\uff12\u3000\uff44\uff42", 12],
    ["-1,5", -1.5],
    ["3,5 dB", 3.5],
    ["\u22121,25", -1.25],
    ["\uff13\uff0c\uff15", 3.5],
    // With a point present the comma is not a decimal mark.
    ["1,000.5", 1],
    ["\u2013abc", undefined],
  ];
  for (const [text, expected] of cases) assert.equal(parseFirstNumber(text), expected, JSON.stringify(text));
  assert.equal(normaliseTypedText("\u2212\uff10\uff0e\uff15 \uff44\uff22"), "-0.5 dB");
});

test("a whole typed number: empty reads as 0, anything else unreadable is none", () => {
  const cases: [string, number | undefined][] = [
    ["", 0],
    ["  ", 0],
    ["12", 12],
    [" 3,5 ", 3.5],
    ["\uff11\uff12", 12],
    ["\u22125", -5],
    ["50", 50],
    ["1e1", 10],
    ["abc", undefined],
    ["12 dB", undefined],
    ["0x10", undefined],
    ["Infinity", undefined],
    ["1.2.3", undefined],
  ];
  for (const [text, expected] of cases) assert.equal(readWholeNumber(text), expected, JSON.stringify(text));
});
