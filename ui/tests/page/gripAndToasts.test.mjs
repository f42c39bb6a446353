import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openReadyEditor, settle, until } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const resizeRequests = (double) => double.calls.filter((c) => c.cmd === "request_gui_resize").map((c) => c.inner.request);

describe("resize grip", () => {
  test("one request per animation frame, never two at once, the release size last", async () => {
    const { double, page, close } = await openReadyEditor(browser);
    try {
      await page.clock.pauseAt(new Date("2026-01-01T01:00:00Z"));
      let open;
      double.resizeGate = new Promise((resolve) => (open = resolve));
      const box = await page.getByRole("button", { name: "Resize plugin window" }).boundingBox();
      const x = box.x + box.width / 2;
      const y = box.y + box.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      for (let i = 1; i <= 5; i++) await page.mouse.move(x + 10 * i, y + 5 * i);
      await settle(page);
      assert.deepEqual(resizeRequests(double), [], "nothing before the frame");

      await page.clock.runFor(20);
      await until(() => resizeRequests(double).length === 1, "the first request");
      assert.deepEqual(resizeRequests(double), [{ width: 1010, height: 465 }]);

      for (let i = 1; i <= 3; i++) await page.mouse.move(x + 50 + 7.4 * i, y + 25 - 3 * i);
      await page.clock.runFor(20);
      await settle(page);
      assert.equal(resizeRequests(double).length, 1, "no second request while the first is in flight");

      await page.mouse.move(x + 120.6, y - 40.4);
      await page.mouse.up();
      await settle(page);
      assert.equal(resizeRequests(double).length, 1);
      double.resizeGate = null;
      open();
      await until(() => resizeRequests(double).length === 2, "the release size");
      await settle(page);
      assert.deepEqual(resizeRequests(double), [
        { width: 1010, height: 465 },
        { width: 1081, height: 400 },
      ]);
    } finally {
      await close();
    }
  });

  test("the grip sits 8 px from the bottom right corner", async () => {
    const { page, close } = await openReadyEditor(browser);
    try {
      const box = await page.getByRole("button", { name: "Resize plugin window" }).boundingBox();
      assert.deepEqual([box.x + box.width, box.y + box.height, box.width, box.height], [952, 432, 30, 30]);
    } finally {
      await close();
    }
  });
});

describe("toasts", () => {
  test("errors stay until dismissed, one at a time, each text once", async () => {
    const { double, page, close } = await openReadyEditor(browser);
    try {
      await page.clock.pauseAt(new Date("2026-01-01T01:00:00Z"));
      const error = (message) => double.pushBackendError({ type: "kelvra.backend_error.v1", message, code: "INTERNAL" });
      await error("first");
      await error("second");
      await error("first");
      await settle(page);
      const shown = () => page.locator(".toast-error .toast-text").allTextContents();
      assert.deepEqual(await shown(), ["first"]);
      await page.clock.runFor(60_000);
      await settle(page);
      assert.deepEqual(await shown(), ["first"], "errors never disappear by themselves");
      await page.getByRole("button", { name: "Dismiss error" }).click();
      await settle(page);
      assert.deepEqual(await shown(), ["second"]);
      await page.getByRole("button", { name: "Dismiss error" }).click();
      await settle(page);
      assert.deepEqual(await shown(), []);
      await error("first");
      await settle(page);
      assert.deepEqual(await shown(), ["first"], "a dismissed text can come again");
    } finally {
      await close();
    }
  });

  test("the error toast is centred 16 px above the bottom", async () => {
    const { double, page, close } = await openReadyEditor(browser);
    try {
      await double.pushBackendError({ type: "kelvra.backend_error.v1", message: "x".repeat(300), code: "INTERNAL" });
      await page.waitForSelector(".toast-error");
      const box = await page.locator(".toast-error").boundingBox();
      assert.equal(Math.round(box.y + box.height), 440 - 16);
      assert.ok(Math.abs(box.x + box.width / 2 - 480) <= 1);
      assert.ok(box.width <= 640);
    } finally {
      await close();
    }
  });
});
