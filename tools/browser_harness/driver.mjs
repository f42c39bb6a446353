// Runs one Windows test program under Wine against a headless Chromium.
//
//   node driver.mjs <build folder> <program> [args...]
//
// The program finds the driver's address ("127.0.0.1:<port>") in the
// environment variable KESTRANE_BROWSER_HARNESS and talks the DevTools
// protocol over that socket, one JSON message a line: its requests go to the
// browser unchanged except for their ids, and the browser's replies and events
// come back the same way. Events of a session go to the connection that
// attached it; events of the browser itself go to every connection.
//
// The driver exits with the program's exit code once the browser has closed
// and its profile folder is removed. KESTRANE_BROWSER_LOG=1 shows the
// browser's own output (otherwise its last lines are shown when something
// fails); KESTRANE_BROWSER_TRACE=1 shows every relayed message;
// KESTRANE_CHROMIUM names another browser executable.

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const chromiumPath = process.env.KESTRANE_CHROMIUM ?? '/usr/lib/chromium/chromium';
const chromiumArgs = [
  '--headless', '--no-sandbox', '--disable-gpu', '--remote-debugging-pipe', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];
const browserCloseGraceMs = 10_000;
const keptBrowserLines = 60;

const [buildDir, program, ...programArgs] = process.argv.slice(2);
if (!buildDir || !program) {
  console.error('usage: node driver.mjs <build folder> <program> [args...]');
  process.exit(2);
}
const wineRun = resolve(dirname(fileURLToPath(import.meta.url)), '../../scripts/wine-run.sh');

const tracing = process.env.KESTRANE_BROWSER_TRACE === '1';
function trace(direction, message) {
  if (tracing) process.stderr.write(`${direction} ${JSON.stringify(message).slice(0, 400)}\n`);
}

function log(text) {
  process.stderr.write(`browser harness: ${text}\n`);
}

// --- The browser, over fds 3 (its input) and 4 (its output). ---------------

const profile = mkdtempSync(join(tmpdir(), 'kestrane-browser-'));
const browser = spawn(chromiumPath, [...chromiumArgs, `--user-data-dir=${profile}`, 'about:blank'], {
  stdio: ['ignore', 'pipe', 'pipe', 'pipe', 'pipe'],
});
const browserLines = [];
let closingBrowser = false;
let child = null;
let browserExited = false;
let browserExit = null;
const browserGone = new Promise((done) => {
  browser.on('exit', (code, signal) => {
    browserExited = true;
    browserExit = signal ?? code;
    done();
  });
  browser.on('error', (error) => {
    log(`cannot start ${chromiumPath}: ${error.message}`);
    browserExited = true;
    browserExit = error.message;
    done();
  });
});
for (const stream of [browser.stdout, browser.stderr]) {
  stream.setEncoding('utf8');
  stream.on('data', (text) => {
    if (process.env.KESTRANE_BROWSER_LOG === '1') process.stderr.write(text);
    // Headless Chromium complains about the missing desktop bus; that is noise.
    const lines = text.split('\n').filter((line) => line.length > 0 && !/ERROR:dbus\//.test(line));
    browserLines.push(...lines);
    browserLines.splice(0, Math.max(0, browserLines.length - keptBrowserLines));
  });
}
const toBrowser = browser.stdio[3];
const fromBrowser = browser.stdio[4];
toBrowser.on('error', () => {}); // a browser that went away is reported by its exit

let nextBrowserId = 1;
const pendingReplies = new Map(); // browser id -> { connection, id } or a driver callback
const sessionOwners = new Map(); // session id -> connection

function sendToBrowser(message) {
  if (browserExited) return false;
  toBrowser.write(JSON.stringify(message) + '\0');
  return true;
}

let browserInput = Buffer.alloc(0);
fromBrowser.on('data', (chunk) => {
  browserInput = Buffer.concat([browserInput, chunk]);
  let end;
  while ((end = browserInput.indexOf(0)) >= 0) {
    const text = browserInput.subarray(0, end).toString('utf8');
    browserInput = browserInput.subarray(end + 1);
    fromBrowserMessage(JSON.parse(text));
  }
});

function fromBrowserMessage(message) {
  trace('<-', message);
  if (message.id !== undefined) {
    const pending = pendingReplies.get(message.id);
    pendingReplies.delete(message.id);
    if (typeof pending === 'function') return pending(message);
    if (!pending) return;
    const sessionId = message.result?.sessionId;
    if (sessionId) sessionOwners.set(sessionId, pending.connection);
    pending.connection.send({ ...message, id: pending.id });
    return;
  }
  if (message.method === 'Target.detachedFromTarget') {
    const owner = sessionOwners.get(message.params.sessionId);
    sessionOwners.delete(message.params.sessionId);
    if (owner) return owner.send(message);
  }
  if (message.sessionId) return sessionOwners.get(message.sessionId)?.send(message);
  for (const connection of connections) connection.send(message);
}

// --- The test program's connections. -----------------------------------------

const connections = new Set();
const server = createServer((socket) => {
  const connection = {
    send(message) {
      if (!socket.destroyed) socket.write(JSON.stringify(message) + '\n');
    },
  };
  connections.add(connection);
  socket.setEncoding('utf8');
  socket.setNoDelay(true);
  let input = '';
  socket.on('data', (text) => {
    input += text;
    let end;
    while ((end = input.indexOf('\n')) >= 0) {
      const line = input.slice(0, end).trim();
      input = input.slice(end + 1);
      if (line.length > 0) fromProgramLine(connection, line);
    }
  });
  socket.on('error', () => {});
  socket.on('close', () => {
    connections.delete(connection);
    for (const [sessionId, owner] of sessionOwners) {
      if (owner === connection) sessionOwners.delete(sessionId);
    }
  });
  connection.socket = socket;
});

function fromProgramLine(connection, line) {
  let message;
  try {
    message = JSON.parse(line);
  } catch (error) {
    log(`the program sent a line that is not JSON (${error.message}): ${line.slice(0, 200)}`);
    return;
  }
  if (typeof message.id !== 'number' || typeof message.method !== 'string') {
    log(`the program sent a message without a numeric id and a method: ${line.slice(0, 200)}`);
    return;
  }
  trace('->', message);
  const browserId = nextBrowserId++;
  pendingReplies.set(browserId, { connection, id: message.id });
  if (!sendToBrowser({ ...message, id: browserId })) {
    pendingReplies.delete(browserId);
    connection.send({ id: message.id, error: { code: -32000, message: 'The browser has exited' } });
  }
}

// The browser going away ends every connection, so the program's waits end
// too instead of running into the test's time limit.
browserGone.then(() => {
  if (!closingBrowser) log(`the browser exited early (${browserExit})`);
  for (const connection of connections) connection.socket.end();
});

// --- The program, then the clean-up. ---------------------------------------

async function closeBrowser() {
  closingBrowser = true;
  if (!browserExited) {
    const id = nextBrowserId++;
    pendingReplies.set(id, () => {});
    sendToBrowser({ id, method: 'Browser.close' });
    const timer = setTimeout(() => browser.kill('SIGKILL'), browserCloseGraceMs);
    await browserGone;
    clearTimeout(timer);
  }
  rmSync(profile, { recursive: true, force: true });
}

let finishing = false;
async function finish(code) {
  if (finishing) return;
  finishing = true;
  server.close();
  for (const connection of connections) connection.socket.destroy();
  const browserFailed = browserExited && !closingBrowser;
  await closeBrowser();
  if (code !== 0 || browserFailed) {
    if (browserLines.length > 0) log(`the browser's last output:\n  ${browserLines.join('\n  ')}`);
  }
  process.exit(code);
}

for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    log(`stopped by ${signal}`);
    child?.kill('SIGKILL');
    finish(1);
  });
}

server.listen(0, '127.0.0.1', () => {
  const { port } = server.address();
  child = spawn(wineRun, [resolve(buildDir), program, ...programArgs], {
    stdio: ['ignore', 'inherit', 'inherit'],
    env: { ...process.env, KESTRANE_BROWSER_HARNESS: `127.0.0.1:${port}` },
  });
  child.on('error', (error) => {
    log(`cannot start ${program}: ${error.message}`);
    finish(1);
  });
  child.on('exit', (code, signal) => {
    if (signal) log(`${program} ended by ${signal}`);
    finish(code ?? 1);
  });
});
