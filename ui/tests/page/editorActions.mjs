// What a user does in the editor, and what the page shows, for the page tests.
import { settle } from "./harness.mjs";

export const knob = (page, label) => page.getByRole("slider", { name: label, exact: true });

export async function knobValue(page, label) {
  return Number(await knob(page, label).getAttribute("aria-valuenow"));
}

export async function knobText(page, label) {
  return knob(page, label).getAttribute("aria-valuetext");
}

export async function expandControls(page) {
  await page.locator(".controls-expand").click();
  await settle(page);
}

/** Presses on the knob's centre, moves by (dx, dy) in the given number of steps and releases. */
export async function dragKnob(page, label, dx, dy, { steps = 4, release = true } = {}) {
  const box = await knob(page, label).boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= steps; i++) await page.mouse.move(x + (dx * i) / steps, y + (dy * i) / steps);
  if (release) await page.mouse.up();
  await settle(page);
}

export async function doubleClickKnob(page, label) {
  await knob(page, label).dblclick();
  await settle(page);
}

/** Opens a knob's value editor, types the text and presses Enter. */
export async function commitText(page, label, text) {
  const column = page.locator(".knob", { has: knob(page, label) });
  await column.locator(".value-text").click();
  const editor = column.locator(".value-editor");
  await editor.fill(text);
  await editor.press("Enter");
  await settle(page);
}

/** Param requests as compact strings: "5 begin", "4 0.25", "5 end". */
export function describeParamCalls(double) {
  return double.paramCalls().map((r) => `${r.param_id} ${"gesture" in r ? r.gesture : r.value}`);
}
