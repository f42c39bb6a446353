// What a user types into a value field, read the way they meant it: any dash
// or minus form as the minus (the page itself prints U+2212), full-width forms
// and the long-vowel mark from an East Asian input method, the ideographic
// full stop or a comma as the decimal point, and spaces after the sign.

const FULL_WIDTH_FIRST = 0xff01;
const FULL_WIDTH_LAST = 0xff5e;
const FULL_WIDTH_OFFSET = 0xfee0;

/** Hyphen to horizontal bar (U+2010 to U+2015), minus sign, small and full-width hyphen-minus. */
const isMinusForm = (code: number) => (code >= 0x2010 && code <= 0x2015) || code === 0x2212 || code === 0xfe63 || code === 0xff0d;

/**
 * Maps every dash and minus form to "-", the full-width ASCII forms (U+FF01
 * to U+FF5E: digits, signs, "．", "，") to their ASCII characters, "。" to
 * "." and the ideographic space to a space; "ー" (U+30FC, what a Japanese
 * input method types for the minus key) is a minus when a number follows it.
 * Reads "," as the decimal point when the text has no ".".
 */
export function normaliseTypedText(text: string): string {
  let out = "";
  for (const ch of text) {
    const code = ch.codePointAt(0)!;
    if (isMinusForm(code)) out += "-";
    else if (code === 0x3000) out += " ";
    else if (code === 0x3002) out += ".";
    else if (code >= FULL_WIDTH_FIRST && code <= FULL_WIDTH_LAST) out += String.fromCharCode(code - FULL_WIDTH_OFFSET);
    else out += ch;
  }
  out = out.replace(/\u30fc(?=\.?\d)/g, "-");
  return out.includes(".") ? out : out.replaceAll(",", ".");
}

/** A sign may stand apart from its digits ("- 6"). */
const NUMBER_PATTERN = /(?:[+-]\s*)?\d*\.?\d+/;
const joinSign = (number: string) => number.replace(/^([+-])\s+/, "$1");

/** The first number in a text (optional sign, digits, optional point, at least one digit), as typed. */
export function firstNumberText(text: string): string | undefined {
  const match = NUMBER_PATTERN.exec(normaliseTypedText(text))?.[0];
  return match === undefined ? undefined : joinSign(match);
}

/** The first number in a typed text; undefined when it holds none. */
export function parseFirstNumber(text: string): number | undefined {
  const match = firstNumberText(text);
  return match === undefined ? undefined : Number(match);
}

const WHOLE_NUMBER = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;

/** The whole typed text as one number (empty reads as 0); undefined when it is anything else. */
export function readWholeNumber(text: string): number | undefined {
  const trimmed = joinSign(normaliseTypedText(text).trim());
  if (trimmed === "") return 0;
  return WHOLE_NUMBER.test(trimmed) ? Number(trimmed) : undefined;
}
