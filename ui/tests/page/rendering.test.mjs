// Sizes and faces as rendered: what a later rule or a flex row could
// silently override.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openReadyEditor } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const fontOf = (locator) =>
  locator.evaluate((el) => {
    const s = getComputedStyle(el);
    return `${s.fontSize} ${s.fontWeight}`;
  });

test("the preset name is 15 px semibold and Snap 14 px semibold, in the header and the browser", async () => {
  const { page, close } = await openReadyEditor(browser);
  try {
    assert.equal(await fontOf(page.locator(".header .preset-name")), "15px 600");
    assert.equal(await fontOf(page.getByRole("button", { name: "Snap", exact: true })), "14px 600");
    await page.locator(".header .preset-name").click();
    assert.equal(await fontOf(page.locator(".preset-browser .preset-name")), "15px 600");
  } finally {
    await close();
  }
});

test("the gain-reduction wells are 12 px wide, 12 px apart, the scale 10 px to their right, all inside the meter", async () => {
  const { page, close } = await openReadyEditor(browser);
  try {
    const [left, right] = await Promise.all(["L", "R"].map((c) => page.getByLabel(`${c} reduction`).boundingBox()));
    const scale = await page.locator(".gr-scale").boundingBox();
    const meter = await page.locator(".reduction-meter").boundingBox();
    assert.deepEqual([left.width, right.width, right.x - (left.x + left.width)], [12, 12, 12]);
    assert.equal(Math.round(scale.x - (right.x + right.width)), 10);
    assert.ok(left.x >= meter.x && scale.x + scale.width <= meter.x + meter.width, "inside the 98 px column");
  } finally {
    await close();
  }
});

test("in zh-Hans the close marks come from the interface's Latin face, not the CJK font", async () => {
  const { double, page, close } = await openReadyEditor(browser, { languages: ["zh-CN"] });
  try {
    await double.pushBackendError({ type: "kelvra.backend_error.v1", message: "设备忙", code: "INTERNAL" });
    await page.locator(".gear-button").click();
    await page.waitForSelector(".settings-panel");
    await page.evaluate(() => document.fonts.ready);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
    const fontsOf = async (selector) => {
      const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
      const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
      return fonts.map((f) => f.familyName);
    };
    assert.deepEqual(await fontsOf(".settings-close"), ["Inter"]);
    assert.deepEqual(await fontsOf(".toast-close"), ["Inter"]);
  } finally {
    await close();
  }
});
