import { test } from "node:test";
import assert from "node:assert/strict";
import { firstNumberText, normaliseTypedText, parseFirstNumber, readWholeNumber } from "../../src/logic/typedNumber.js";
import { MAPPINGS } from "../../src/logic/paramModel.js";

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

test("every way of typing a minus, the ideographic point and a space after the sign: the Input Gain value sent", () => {
  const sent = (typed: string) => {
    const n = parseFirstNumber(typed);
    return n === undefined ? undefined : MAPPINGS.inputGain.fromPlain(n);
  };
  const inputGain = (db: number) => (db + 12) / 48;
  const cases: [string, number | undefined][] = [
    ["\u30fc\uff16", inputGain(-6)], // a Japanese input method's minus key, full-width 6
    ["\u30fc\uff11\u3002\uff15", inputGain(-1.5)],
    ["\u30fc6", inputGain(-6)],
    ["\u30fc.5", inputGain(-0.5)],
    ["\u30fc", undefined], // the long-vowel mark alone is no sign
    ["\u30b2\u30a4\u30f3\u30fc 6", inputGain(6)], // nor inside a word with a space before the number
    ["\u20106", inputGain(-6)],
    ["\u20116", inputGain(-6)],
    ["\u20126", inputGain(-6)],
    ["\u20136", inputGain(-6)],
    ["\u20146", inputGain(-6)],
    ["\u20156", inputGain(-6)],
    ["\u22126", inputGain(-6)],
    ["\ufe636", inputGain(-6)],
    ["\uff0d6", inputGain(-6)],
    ["1\u30025", inputGain(1.5)],
    ["\uff11\uff0e\uff15", inputGain(1.5)],
    ["- 6", inputGain(-6)],
    ["\u2212 6", inputGain(-6)],
    ["-\u3000\uff16", inputGain(-6)],
    ["+ 3 dB", inputGain(3)],
    ["-  1,5", inputGain(-1.5)],
    ["6 - 3", inputGain(6)],
    ["-", undefined],
    // What worked before still does.
    ["-6", inputGain(-6)],
    ["+40 dB", 1],
    ["-1,5", inputGain(-1.5)],
    ["\uff0b\uff13", inputGain(3)],
    ["abc", undefined],
  ];
  for (const [typed, value] of cases) {
    const got = sent(typed);
    if (value === undefined) assert.equal(got, undefined, JSON.stringify(typed));
    else assert.ok(got !== undefined && Math.abs(got - value) < 1e-12, `${JSON.stringify(typed)} sent ${got}, not ${value}`);
  }
  // The editor opens with the number alone, its sign joined.
  assert.equal(firstNumberText("\u2013 6.0 dB"), "-6.0");
});

test("a whole typed number: empty reads as 0, anything else unreadable is none", () => {
  const cases: [string, number | undefined][] = [
    ["", 0],
    ["  ", 0],
    ["12", 12],
    [" 3,5 ", 3.5],
    ["\uff11\uff12", 12],
    ["\u22125", -5],
    ["- 5", -5],
    ["\u20135", -5],
    ["\u30fc\uff15\u3002\uff15", -5.5],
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
