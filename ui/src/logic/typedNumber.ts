// What a user types into a value field, read the way they meant it: the
// minus sign the page itself prints (U+2212), full-width forms from an East
// Asian input method, and a comma as the decimal point.

const FULL_WIDTH_FIRST = 0xff01;
const FULL_WIDTH_LAST = 0xff5e;
const FULL_WIDTH_OFFSET = 0xfee0;

/**
 * Maps U+2212 (minus sign) to "-", the full-width ASCII forms (U+FF01 to
 * U+FF5E: digits, signs, "．", "，") to their ASCII characters and the
 * ideographic space to a space; reads "," as the decimal point when the text
 * has no ".".
 */
export function normaliseTypedText(text: string): string {
  let out = "";
  for (const ch of text) {
    const code = ch.codePointAt(0)!;
    if (code === 0x2212) out += "-";
    else if (code === 0x3000) out += " ";
    else if (code >= FULL_WIDTH_FIRST && code <= FULL_WIDTH_LAST) out += String.fromCharCode(code - FULL_WIDTH_OFFSET);
    else out += ch;
  }
  return out.includes(".") ? out : out.replaceAll(",", ".");
}

const NUMBER_PATTERN = /[+-]?\d*\.?\d+/;

/** The first number in a text (optional sign, digits, optional point, at least one digit), as typed. */
export function firstNumberText(text: string): string | undefined {
  return NUMBER_PATTERN.exec(normaliseTypedText(text))?.[0];
}

/** The first number in a typed text; undefined when it holds none. */
export function parseFirstNumber(text: string): number | undefined {
  const match = firstNumberText(text);
  return match === undefined ? undefined : Number(match);
}

const WHOLE_NUMBER = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;

/** The whole typed text as one number (empty reads as 0); undefined when it is anything else. */
export function readWholeNumber(text: string): number | undefined {
  const trimmed = normaliseTypedText(text).trim();
  if (trimmed === "") return 0;
  return WHOLE_NUMBER.test(trimmed) ? Number(trimmed) : undefined;
}
