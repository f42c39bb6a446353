// Runs the built page in Debian's Chromium the way the editor's web view
// does: served from http://kestrane.localhost/, the real bootstrap scripts
// injected before any page script, and a plug-in double behind window.ipc.
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { PluginDouble } from "./pluginDouble.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const uiRoot = path.resolve(here, "../..");
export const DIST = process.env.KESTRANE_UI_DIST ?? path.join(uiRoot, "dist");
const BOOTSTRAP_DIR = process.env.KESTRANE_BOOTSTRAP_DIR ?? path.resolve(uiRoot, "../ondel/scripts");
const CHROMIUM = process.env.KESTRANE_CHROMIUM ?? "/usr/lib/chromium/chromium";
/** Where screenshots go: the build output when the build runs the tests. */
export const SCREENSHOT_DIR = process.env.KESTRANE_SCREENSHOT_DIR ?? path.join(uiRoot, "build-screenshots");
export const USER_AGENT =
  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0";

const CONTENT_TYPES = {
  html: "text/html",
  js: "text/javascript",
  css: "text/css",
  woff: "application/font-woff",
  woff2: "font/woff2",
  png: "image/png",
};

/** The joined bootstrap, as the web view builder injects it with a command handler. */
async function bootstrapScript() {
  const parts = await Promise.all(["internals.js", "channel.js", "invoke.js"].map((f) => readFile(path.join(BOOTSTRAP_DIR, f), "utf8")));
  return parts.join("\n");
}

export async function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: ["--disable-gpu", "--font-render-hinting=none"] });
}

/**
 * Opens the editor page. Options: languages (accept-language list),
 * deviceScaleFactor, viewport, clock (install Playwright's clock first;
 * false: none; "paused": installed and standing still),
 * setup(double) to configure the double before the page loads, document (an
 * HTML text served at "/" in place of the built page).
 */
export async function openEditor(browser, options = {}) {
  const viewport = options.viewport ?? { width: 960, height: 440 };
  const context = await browser.newContext({ viewport, deviceScaleFactor: options.deviceScaleFactor ?? 1, userAgent: USER_AGENT });
  const page = await context.newPage();
  const consoleLines = [];
  page.on("console", (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
  page.on("pageerror", (e) => consoleLines.push(`pageerror: ${e.message}`));

  const cdp = await context.newCDPSession(page);
  await cdp.send("Emulation.setUserAgentOverride", {
    userAgent: USER_AGENT,
    acceptLanguage: (options.languages ?? ["en-US"]).join(","),
  });

  const double = new PluginDouble();
  await double.attach(page);
  options.setup?.(double);
  await page.addInitScript({ content: PluginDouble.ipcShim() });
  await page.addInitScript({ content: await bootstrapScript() });
  if (options.afterBootstrap) await page.addInitScript({ content: options.afterBootstrap });
  if (options.clock !== false) await page.clock.install({ time: new Date("2026-01-01T00:00:00Z") });
  // A paused clock moves only when the test runs it, from before the page's first script.
  if (options.clock === "paused") await page.clock.pauseAt(new Date("2026-01-01T00:00:10Z"));

  const fetches = [];
  const served = [];
  await context.route("http://kestrane.localhost/**", async (route) => {
    const url = new URL(route.request().url());
    const member = url.pathname === "/" ? "index.html" : url.pathname.replace(/^\/+/, "");
    served.push(member);
    try {
      const body = member === "index.html" && options.document !== undefined ? options.document : await readFile(path.join(DIST, member));
      const ext = member.split(".").pop().toLowerCase();
      await route.fulfill({
        status: 200,
        headers: { "Content-Type": CONTENT_TYPES[ext] ?? "application/octet-stream", "Access-Control-Allow-Origin": "*" },
        body,
      });
    } catch {
      await route.fulfill({ status: 404, headers: { "Content-Type": "text/plain", "Access-Control-Allow-Origin": "*" }, body: "Not Found" });
    }
  });
  await context.route("http://ondel-channel.localhost/**", async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    const cors = { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Methods": "GET, POST, OPTIONS", "Access-Control-Allow-Headers": "*" };
    if (request.method() === "OPTIONS") return route.fulfill({ status: 200, headers: cors, body: "" });
    const id = (await request.allHeaders())["x-channel-data-id"];
    fetches.push(id);
    const body = url.pathname === "/fetch" ? double.fetchParked(id) : null;
    if (body === null) return route.fulfill({ status: 404, body: "" });
    return route.fulfill({ status: 200, headers: { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*" }, body });
  });
  // Nothing else may be reached.
  await context.route(/^(?!http:\/\/(kestrane|ondel-channel)\.localhost\/).*/, (route) => route.abort());

  await page.goto("http://kestrane.localhost/");
  return { context, page, double, consoleLines, fetches, served, close: () => context.close() };
}

/** Waits (in real time) until the condition holds; fails with the message after the deadline. */
export async function until(condition, message = "condition", timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${message}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

/** Lets every pending page task and reply run (replies travel through Node). */
export async function settle(page, rounds = 3) {
  for (let i = 0; i < rounds; i++) {
    await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
    await new Promise((r) => setTimeout(r, 20));
  }
}

/** Opens the editor and waits until its init sequence has subscribed everything. */
export async function openReadyEditor(browser, options = {}) {
  const editor = await openEditor(browser, options);
  await until(() => editor.double.channels.has("errors"), "the backend-error subscription");
  await editor.page.waitForSelector(".main-view");
  await settle(editor.page);
  editor.double.calls.length = 0;
  return editor;
}
