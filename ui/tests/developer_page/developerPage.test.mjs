// The built-in developer page (the editor of a plug-in without its own UI):
// the repository's HTML file unchanged, in Debian's Chromium with the real
// bootstrap and the plug-in double behind window.ipc.
import assert from "node:assert/strict";
import { mkdir, readFile } from "node:fs/promises";
import path from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { launchBrowser, openEditor, settle, until } from "../page/harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const PAGE_FILE =
  process.env.KESTRANE_DEVELOPER_PAGE ?? path.resolve(here, "../../../clap_device_adapter/resources/developer_page.html");

const CHOICE = { param_id: 3, display_name: "Clip Type", value: 1 / 3, text: "Soft Knee", kind: "choice", options: ["Hard Clip", "Soft Knee", "Curve", "Linear Slope"], step: null };
const STEPPED = { param_id: 9, display_name: "Stepped", value: 0.5, text: "half", step: 0.25 };

let browser;
let html;
before(async () => {
  browser = await launchBrowser();
  html = await readFile(PAGE_FILE, "utf8");
});
after(async () => {
  await browser?.close();
});

/** The developer page, loaded and subscribed; the double's calls cleared. */
async function openPage(options = {}) {
  const editor = await openEditor(browser, { clock: false, viewport: { width: 520, height: 680 }, document: html, ...options });
  if (options.expectLoad !== false) {
    await until(() => editor.double.channels.has("params"), "the parameter subscription");
    await settle(editor.page);
    editor.double.calls.length = 0;
  }
  return editor;
}

const withParams = (...extra) => (double) => {
  double.params.push(...extra.map((p) => ({ ...p })));
};

async function sliderBox(page, id) {
  const box = await page.locator(`#param-${id}`).boundingBox();
  return { x: box.x, y: box.y + box.height / 2, width: box.width };
}

test("the document, its rows and labels in the reply's order", async (t) => {
  const editor = await openPage({ setup: withParams(CHOICE) });
  t.after(editor.close);
  const { page } = editor;
  assert.equal(await page.title(), "Kelvra Builtin Dev UI");
  assert.equal(await page.textContent("#title"), "Kestrane");
  assert.equal(await page.textContent("body > .muted"), "開発者向けUI: パラメータ操作とJSONコマンド送信");
  assert.equal(await page.textContent("h2"), "JSON Command");
  assert.equal(await page.inputValue("#commandJson"), '{"type":"show_window"}');
  assert.equal(await page.textContent("#sendBtn"), "Send Command");
  assert.deepEqual(await page.locator("#params label").allTextContents(), [
    "Input Gain (1)", "Output Gain (2)", "Dry/Wet (7)", "Saturation (4)", "Threshold (5)", "Clip Type (3)",
  ]);
  // The subscription's first message has set every slider's text.
  assert.equal(await page.locator("#params .row .muted").first().textContent(), "0.2500");
  // Nothing failed while loading.
  assert.equal(await page.textContent("#cmdResult"), "");

  if (process.env.KESTRANE_SCREENSHOT_DIR) {
    await mkdir(process.env.KESTRANE_SCREENSHOT_DIR, { recursive: true });
    await page.screenshot({ path: path.join(process.env.KESTRANE_SCREENSHOT_DIR, "developer-page.png"), fullPage: true });
  }
});

test("a reply without a plug-in name keeps the default heading; no invoke fails the load", async (t) => {
  const unnamed = await openPage({ setup: (double) => double.handlers.set("init_gui_state", () => ({ params: [] })) });
  t.after(unnamed.close);
  assert.equal(await unnamed.page.textContent("#title"), "Builtin Device");
  assert.equal(await unnamed.page.locator("#params .row").count(), 0);
  // An empty or blank name is no name either.
  for (const name of ["", "  "]) {
    const blank = await openPage({ setup: (double) => (double.pluginName = name) });
    t.after(blank.close);
    assert.equal(await blank.page.textContent("#title"), "Builtin Device", JSON.stringify(name));
  }

  const cut = await openPage({ afterBootstrap: "delete window.invoke;", expectLoad: false });
  t.after(cut.close);
  await until(async () => (await cut.page.textContent("#cmdResult")) !== "", "the load failure");
  assert.equal(await cut.page.textContent("#cmdResult"), "Load failed: window.invoke is not available");
  await cut.page.click("#sendBtn");
  await until(async () => (await cut.page.textContent("#cmdResult")).startsWith("Command"), "the command failure");
  assert.equal(await cut.page.textContent("#cmdResult"), "Command failed: window.invoke is not available");
});

test("select option values and selection; the slider step and its default", async (t) => {
  const unmatched = { ...CHOICE, param_id: 6, display_name: "Other", value: 0.5 };
  const editor = await openPage({
    setup: (double) => {
      withParams(CHOICE, unmatched, STEPPED)(double);
      // No initial values: the rows show the record's own value and text.
      double.handlers.set("subscribe_param_updates", (inner) => (double.openChannel("params", inner), { ok: true }));
    },
  });
  t.after(editor.close);
  const { page } = editor;
  const optionValues = await page.$$eval("#param-3 option", (options) => options.map((o) => o.value));
  assert.deepEqual(optionValues, ["0", String(1 / 3), String(2 / 3), "1"]);
  assert.equal(await page.$eval("#param-3", (s) => s.selectedIndex), 1);
  assert.equal(await page.$eval("#param-6", (s) => s.selectedIndex), -1);
  assert.equal(await page.getAttribute("#param-1", "step"), "0.0001");
  assert.equal(await page.getAttribute("#param-9", "step"), "0.25");
  assert.equal(await page.inputValue("#param-9"), "0.5");
  assert.equal(await page.locator("#param-9 + .muted").textContent(), "half (0.5000)");
  assert.equal(await page.locator("#param-1 + .muted").textContent(), "0.0 dB (0.2500)");
});

test("a slider drag sends begin, its values and one end, in that order", async (t) => {
  const editor = await openPage();
  t.after(editor.close);
  const { page, double } = editor;
  const box = await sliderBox(page, 1);
  await page.mouse.move(box.x + box.width * 0.25, box.y);
  await page.mouse.down();
  for (const f of [0.4, 0.55, 0.7]) await page.mouse.move(box.x + box.width * f, box.y, { steps: 3 });
  await page.mouse.up();
  // The browser holds the pointer during the drag: the slider sees the mouse
  // leave only now, which must not end the gesture a second time.
  await page.mouse.move(box.x, box.y + 200, { steps: 2 });
  await until(() => double.paramCalls().some((r) => r.gesture === "end"), "the gesture end");
  await settle(page);

  const calls = double.paramCalls();
  assert.deepEqual(calls[0], { param_id: 1, gesture: "begin" });
  assert.deepEqual(calls.at(-1), { param_id: 1, gesture: "end" });
  const values = calls.slice(1, -1);
  assert.ok(values.length >= 1 && values.every((r) => r.param_id === 1 && typeof r.value === "number" && !("gesture" in r)));
  assert.equal(values.at(-1).value, Number(await page.inputValue("#param-1")));
  // The reply's text and the value sent.
  const last = values.at(-1).value;
  assert.equal(await page.locator("#param-1 + .muted").textContent(), `${(-12 + 48 * last).toFixed(1)} dB (${last.toFixed(4)})`);
});

test("a key press sends its value once, without a gesture", async (t) => {
  const editor = await openPage();
  t.after(editor.close);
  const { page, double } = editor;
  await page.focus("#param-4");
  await page.keyboard.press("ArrowRight");
  await until(() => double.paramCalls().length >= 1, "the value");
  await settle(page);
  assert.deepEqual(double.paramCalls(), [{ param_id: 4, value: 0.0001 }]);
});

test("a select sends begin on focus, then its value and one end", async (t) => {
  const editor = await openPage({ setup: withParams(CHOICE) });
  t.after(editor.close);
  const { page, double } = editor;
  await page.focus("#param-3");
  await page.selectOption("#param-3", { index: 3 });
  await page.locator("#param-3").blur();
  await until(() => double.paramCalls().length >= 3, "three requests");
  await settle(page);
  assert.deepEqual(double.paramCalls(), [
    { param_id: 3, gesture: "begin" },
    { param_id: 3, value: 1 },
    { param_id: 3, gesture: "end" },
  ]);

  // Another change in the same focus has a gesture of its own.
  double.calls.length = 0;
  await page.focus("#param-3");
  await page.selectOption("#param-3", { index: 0 });
  await page.selectOption("#param-3", { index: 2 });
  await page.locator("#param-3").blur();
  await until(() => double.paramCalls().length >= 6, "six requests");
  await settle(page);
  assert.deepEqual(double.paramCalls().map((r) => r.gesture ?? r.value), ["begin", 0, "end", "begin", 2 / 3, "end"]);
});

test("each parameter's requests wait for its previous one; a failure is sent once more, after a failure only once", async (t) => {
  const editor = await openPage();
  t.after(editor.close);
  const { page, double } = editor;
  const gates = new Map();
  let failures = 0;
  double.handlers.set("apply_param_change", async ({ request }) => {
    if (request.param_id === 1) await new Promise((resolve) => gates.set(request.value, resolve));
    if (failures > 0) {
      failures -= 1;
      throw "device is already in use";
    }
    return { ok: true, text: `text ${request.value}` };
  });
  const setSlider = (id, value) =>
    page.$eval(`#param-${id}`, (input, v) => {
      input.value = String(v);
      input.dispatchEvent(new Event("input"));
    }, value);

  // Parameter 1 waits on its gate; parameter 2 is not held up by it.
  await setSlider(1, 0.5);
  await until(() => gates.has(0.5), "the first request of parameter 1");
  await setSlider(1, 0.6);
  await setSlider(1, 0.7);
  await setSlider(2, 0.3);
  await until(async () => (await page.locator("#param-2 + .muted").textContent()) === "text 0.3 (0.3000)", "parameter 2's reply");
  gates.get(0.5)();
  await until(() => gates.has(0.7), "the newest value of parameter 1");
  gates.get(0.7)();
  await until(async () => (await page.locator("#param-1 + .muted").textContent()) === "text 0.7 (0.7000)", "parameter 1's reply");
  assert.deepEqual(double.paramCalls().map((r) => [r.param_id, r.value]), [[1, 0.5], [2, 0.3], [1, 0.7]]);

  // One failure: sent again, and the second answer counts.
  double.calls.length = 0;
  failures = 1;
  await setSlider(2, 0.4);
  await until(async () => (await page.locator("#param-2 + .muted").textContent()) === "text 0.4 (0.4000)", "the retried reply");
  assert.deepEqual(double.paramCalls(), [{ param_id: 2, value: 0.4 }, { param_id: 2, value: 0.4 }]);

  // Two failures: the request fails, the text keeps its form; the next
  // request after that failure is sent only once.
  double.calls.length = 0;
  failures = 3;
  await setSlider(2, 0.45);
  await until(() => double.paramCalls().length >= 2, "the retry");
  await setSlider(2, 0.5);
  await until(() => double.paramCalls().length >= 3, "the next request");
  await settle(page);
  assert.deepEqual(double.paramCalls().map((r) => r.value), [0.45, 0.45, 0.5]);
  assert.equal(await page.locator("#param-2 + .muted").textContent(), "0.5000");
  assert.equal(failures, 0);
});

test("incoming values: unknown ids, values that are no numbers, a dragged slider and a focused select are skipped", async (t) => {
  const editor = await openPage({ setup: withParams(CHOICE) });
  t.after(editor.close);
  const { page, double } = editor;
  double.handlers.set("apply_param_change", () => ({ ok: true, text: null }));
  const push = (values, type = "param-values") => double.send(double.channels.get("params"), { type, values });

  await push([{ param_id: 2, value: "0.125" }, { param_id: 99, value: 0.5 }, { param_id: 4, value: null }, { param_id: 7, value: "x" }]);
  await push([{ param_id: 4, value: 0.9 }], "other");
  await settle(page);
  assert.equal(await page.inputValue("#param-2"), "0.125");
  assert.equal(await page.locator("#param-2 + .muted").textContent(), "0.1250");
  assert.equal(await page.inputValue("#param-4"), "0");
  assert.equal(await page.inputValue("#param-7"), "1");

  // A slider held by the mouse keeps its position.
  const box = await sliderBox(page, 5);
  await page.mouse.move(box.x + box.width * 0.5, box.y);
  await page.mouse.down();
  await until(() => double.paramCalls().some((r) => r.gesture === "begin"), "the drag's begin");
  const held = await page.inputValue("#param-5");
  await push([{ param_id: 5, value: 0.1 }]);
  await settle(page);
  assert.equal(await page.inputValue("#param-5"), held);
  await page.mouse.up();

  // A focused select keeps its selection; after blur it follows.
  await page.focus("#param-3");
  await push([{ param_id: 3, value: 1 }]);
  await settle(page);
  assert.equal(await page.$eval("#param-3", (s) => s.selectedIndex), 1);
  await page.locator("#param-3").blur();
  await push([{ param_id: 3, value: 1 }, { param_id: 5, value: 0.1 }]);
  await settle(page);
  assert.equal(await page.$eval("#param-3", (s) => s.selectedIndex), 3);
  assert.equal(await page.inputValue("#param-5"), "0.1");
});

test("the command box: a parse error sends nothing, a reply is shown whole, a device error shows its text", async (t) => {
  const editor = await openPage({
    setup: (double) => double.deviceCommands.set("kestrane.get_oversampling", () => ({ state: { mode: "balanced", effective_factor: 4 } })),
  });
  t.after(editor.close);
  const { page, double } = editor;
  const result = () => page.textContent("#cmdResult");

  await page.fill("#commandJson", "{oops");
  await page.click("#sendBtn");
  await until(async () => (await result()) !== "", "the parse failure");
  assert.match(await result(), /^Command failed: .*JSON/);
  assert.deepEqual(double.deviceCalls(), []);

  await page.fill("#commandJson", '{"type":"kestrane.get_oversampling"}');
  await page.click("#sendBtn");
  await until(async () => (await result()).startsWith("{"), "the reply");
  assert.equal(await result(), JSON.stringify({ ok: true, result: { state: { mode: "balanced", effective_factor: 4 } } }, null, 2));

  await page.fill("#commandJson", '{"type":"show_window"}');
  await page.click("#sendBtn");
  await until(async () => (await result()).startsWith("Command"), "the device error");
  assert.equal(await result(), "Command failed: Code: INVALID_ARGUMENT\nMessage: Unsupported Kestrane custom command: show_window\nBacktrace:\n");
  assert.deepEqual(double.deviceCalls(), ["kestrane.get_oversampling", "show_window"]);
});
