// The bootstrap scripts exactly as the plug-in injects them, run against a
// small fake window with hand-driven timers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const read = (name) => readFileSync(new URL(`../${name}`, import.meta.url), 'utf8');
// Values made inside the page have the page's own prototypes.
const plain = (value) => JSON.parse(JSON.stringify(value));

const scripts = { internals: read('internals.js'), channel: read('channel.js'), invoke: read('invoke.js') };

function joined(withInvoke) {
    const parts = [scripts.internals, scripts.channel];
    if (withInvoke) {
        parts.push(scripts.invoke);
    }
    return parts.join('\n');
}

function makePage({ withIpc = true, withInvoke = true, random = 0 } = {}) {
    const timers = [];
    const posted = [];
    const warnings = [];
    const fetches = [];
    const context = {
        navigator: { userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)' },
        console: { warn: (text) => warnings.push(text), error: () => {} },
        setTimeout: (fn, ms) => timers.push({ fn, ms }),
        fetch: (url, init) => {
            fetches.push({ url, init });
            return Promise.resolve(fetchAnswer);
        },
    };
    let fetchAnswer;
    context.window = context;
    vm.createContext(context);
    vm.runInContext(`Math.random = () => ${random};`, context);
    const ipc = { postMessage: (text) => posted.push(text) };
    if (withIpc) {
        context.ipc = ipc;
    }
    const page = {
        context,
        timers,
        posted,
        warnings,
        fetches,
        run: (code) => vm.runInContext(code, context),
        inject: () => vm.runInContext(joined(withInvoke), context),
        defineIpc: () => {
            context.ipc = ipc;
        },
        runTimers: () => {
            const due = timers.splice(0);
            for (const timer of due) {
                timer.fn();
            }
            return due;
        },
        answerFetchWith: (answer) => {
            fetchAnswer = answer;
        },
        get internals() {
            return context.__ONDEL_INTERNALS__;
        },
    };
    page.inject();
    return page;
}

test('each script text begins and ends with a line feed', () => {
    for (const text of Object.values(scripts)) {
        assert.equal(text[0], '\n');
        assert.equal(text[text.length - 1], '\n');
    }
});

test('a second injection keeps the first definitions', () => {
    const page = makePage();
    const { internals } = page;
    const { invoke, Channel } = page.context;
    const fetchChannelData = internals.fetchChannelData;
    page.inject();
    assert.equal(page.internals, internals);
    assert.equal(page.context.invoke, invoke);
    assert.equal(page.context.Channel, Channel);
    assert.equal(internals.fetchChannelData, fetchChannelData);
});

test('without the invoke part channels work and there is no invoke', () => {
    const page = makePage({ withInvoke: false });
    assert.equal(page.context.invoke, undefined);
    assert.equal(page.internals.invoke, undefined);
    const seen = [];
    const channel = page.run('new Channel()');
    channel.onmessage = (m) => seen.push(m);
    page.internals.runCallback(channel.id, { message: 'a', index: 0 });
    assert.deepEqual(seen, ['a']);
    assert.equal(typeof page.internals.fetchChannelData, 'function');
});

test('ids start at a random base below 2^30 and count up by one', () => {
    const low = makePage({ random: 0 });
    assert.equal(low.internals.transformCallback(() => {}), 0);
    assert.equal(low.internals.transformCallback(() => {}), 1);
    const high = makePage({ random: 0.9999999999 });
    const id = high.internals.transformCallback(() => {});
    assert.ok(id < 2 ** 30 && id > 2 ** 29, `id ${id}`);
    const channel = high.run('new Channel()');
    assert.equal(channel.id, id + 1);
    assert.equal(channel.toIPC(), `__CHANNEL__:${id + 1}`);
});

test('runCallback: unknown ids are ignored, once-entries go after running, a throwing once-entry stays', () => {
    const { internals } = makePage();
    const seen = [];
    const keep = internals.transformCallback((d) => seen.push(['keep', d]));
    const once = internals.transformCallback((d) => seen.push(['once', d]), true);
    const throwing = internals.transformCallback(() => {
        throw new Error('boom');
    }, true);
    internals.runCallback(keep, 1);
    internals.runCallback(keep, 2);
    internals.runCallback(once, 3);
    internals.runCallback(once, 4);
    internals.runCallback(12345678, 5);
    assert.deepEqual(seen, [['keep', 1], ['keep', 2], ['once', 3]]);
    assert.ok(internals.callbacks.has(keep));
    assert.ok(!internals.callbacks.has(once));
    assert.throws(() => internals.runCallback(throwing, 0), /boom/);
    assert.ok(internals.callbacks.has(throwing));
});

test('invoke posts the message with consecutive ids; args default to an empty object', () => {
    const page = makePage({ random: 0 });
    page.internals.transformCallback(() => {});
    page.context.invoke('first');
    page.context.invoke('second', null);
    page.context.invoke('third', { a: 1 });
    assert.deepEqual(page.posted.map((t) => JSON.parse(t)), [
        { cmd: 'first', callback: 1, error: 2, inner: {} },
        { cmd: 'second', callback: 3, error: 4, inner: null },
        { cmd: 'third', callback: 5, error: 6, inner: { a: 1 } },
    ]);
});

test('a settled call removes all four entries, by reply or by error', async () => {
    const page = makePage({ random: 0 });
    const { internals } = page;
    const ok = page.context.invoke('ok');
    const bad = page.context.invoke('bad');
    // The plug-in's reply scripts call the table entries directly.
    page.run('window.__ONDEL_INTERNALS__.invoke[0]({"ok":true})');
    page.run('window.__ONDEL_INTERNALS__.invoke[3](new Error("Command not found: bad"))');
    assert.deepEqual(plain(await ok), { ok: true });
    await assert.rejects(bad, { message: 'Command not found: bad' });
    assert.equal(Object.keys(internals.invoke).length, 0);
    assert.equal(internals.callbacks.size, 0);
});

test('a call settled through its callback id also removes all four entries', async () => {
    const page = makePage({ random: 0 });
    const call = page.context.invoke('x');
    page.internals.runCallback(0, 'value');
    assert.equal(await call, 'value');
    assert.equal(Object.keys(page.internals.invoke).length, 0);
    assert.equal(page.internals.callbacks.size, 0);
});

test('before window.ipc exists calls wait and are posted in order at a 50 ms check', () => {
    const page = makePage({ withIpc: false });
    page.context.invoke('a');
    page.context.invoke('b', { x: 1 });
    assert.equal(page.posted.length, 0);
    assert.deepEqual(page.timers.map((t) => t.ms), [50]);
    page.runTimers();
    assert.deepEqual(page.timers.map((t) => t.ms), [50], 'keeps polling while ipc is missing');
    // The message text is made when it is posted, not when invoke was called.
    page.defineIpc();
    page.runTimers();
    assert.deepEqual(page.posted.map((t) => JSON.parse(t).cmd), ['a', 'b']);
    assert.equal(page.timers.length, 0);
    page.context.invoke('c');
    assert.deepEqual(page.posted.map((t) => JSON.parse(t).cmd), ['a', 'b', 'c']);
});

test('a call whose arguments cannot be sent rejects alone and leaves no entries', async () => {
    const entriesLeft = (page) => Object.keys(page.internals.invoke).length + page.internals.callbacks.size;

    // Queued before window.ipc exists: the calls behind it are still posted.
    const waiting = makePage({ withIpc: false });
    const bad = waiting.context.invoke('bad', { n: 1n });
    const good = waiting.context.invoke('good', { x: 1 });
    waiting.defineIpc();
    waiting.runTimers();
    await assert.rejects(bad, { name: 'TypeError' });
    assert.deepEqual(waiting.posted.map((t) => JSON.parse(t).cmd), ['good']);
    const posted = JSON.parse(waiting.posted[0]);
    assert.equal(entriesLeft(waiting), 4, 'only the pending good call is registered');
    waiting.internals.runCallback(posted.callback, 'done');
    assert.equal(await good, 'done');
    assert.equal(entriesLeft(waiting), 0);

    // With window.ipc present, and with a cyclic argument.
    const ready = makePage();
    const cyclic = {};
    cyclic.self = cyclic;
    await assert.rejects(ready.context.invoke('big', { n: 2n }), { name: 'TypeError' });
    await assert.rejects(ready.context.invoke('cycle', cyclic), { name: 'TypeError' });
    assert.equal(ready.posted.length, 0);
    assert.equal(entriesLeft(ready), 0);
});

function channelPage() {
    const page = makePage();
    const seen = [];
    const channel = page.run('new Channel()');
    channel.onmessage = (m) => seen.push(m);
    const send = (raw) => page.internals.runCallback(channel.id, raw);
    return { page, channel, seen, send };
}

test('channel messages are delivered in index order, null included', () => {
    const { channel, seen, send } = channelPage();
    send({ message: 'b', index: 1 });
    send({ message: 'c', index: 2 });
    assert.deepEqual(seen, []);
    send({ message: null, index: 0 });
    assert.deepEqual(seen, [null, 'b', 'c']);
    send({ message: 'old', index: 1 });
    send({ neither: true });
    assert.deepEqual(seen, [null, 'b', 'c']);
    assert.equal(channel.onmessage, undefined);
});

test('an end message ahead of a missing index waits for it; the open channel keeps going', () => {
    const { page, channel, seen, send } = channelPage();
    send({ message: 0, index: 0 });
    send({ message: 1, index: 1 });
    send({ end: true, index: 3 });
    assert.deepEqual(seen, [0, 1]);
    send({ message: 2, index: 2 });
    send({ message: 3, index: 3 });
    assert.deepEqual(seen, [0, 1, 2, 3]);
    assert.ok(page.internals.channels.has(channel.id));
});

test('close stops delivery and unregisters; later messages are ignored', () => {
    const { page, channel, seen, send } = channelPage();
    channel.close();
    channel.close();
    send({ message: 'late', index: 0 });
    assert.deepEqual(seen, []);
    assert.ok(!page.internals.callbacks.has(channel.id));
    assert.ok(!page.internals.channels.has(channel.id));
});

test('a throwing handler loses only its own message and the error surfaces later', () => {
    const { page, channel, send } = channelPage();
    const seen = [];
    channel.onmessage = (m) => {
        if (m === 'bad') {
            throw new Error('handler failed');
        }
        seen.push(m);
    };
    send({ message: 'after', index: 1 });
    send({ message: 'bad', index: 0 });
    send({ message: 'next', index: 2 });
    assert.deepEqual(seen, ['after', 'next']);
    assert.equal(page.timers.length, 1);
    assert.throws(() => page.timers[0].fn(), /handler failed/);
});

test('a skip counts as delivered, in turn and ahead of turn', () => {
    const { seen, send } = channelPage();
    send({ message: 'two', index: 2 });
    send({ skip: true, index: 1 });
    send({ message: 'zero', index: 0 });
    send({ skip: true, index: 3 });
    send({ message: 'four', index: 4 });
    assert.deepEqual(seen, ['zero', 'two', 'four']);
});

test('more than 256 early messages move delivery on to the lowest held index with a warning', () => {
    const { page, seen, send } = channelPage();
    for (let index = 2; index < 2 + 256; index += 1) {
        send({ message: index, index });
    }
    assert.deepEqual(seen, []);
    assert.equal(page.warnings.length, 0);
    send({ message: 258, index: 258 });
    assert.equal(page.warnings.length, 1);
    assert.equal(seen.length, 257);
    assert.equal(seen[0], 2);
    assert.equal(seen[256], 258);
    send({ message: 'late zero', index: 0 });
    send({ message: 259, index: 259 });
    assert.equal(seen[257], 259);
});

test('fetchChannelData: the http address on Windows, JSON or bytes by content type, errors by status', async () => {
    const page = makePage();
    const headers = { 'X-Channel-Data-Id': '7' };
    const answer = (status, type, body) => ({
        ok: status >= 200 && status < 300,
        status,
        headers: { get: (name) => (name === 'content-type' ? type : null) },
        json: async () => JSON.parse(body),
        arrayBuffer: async () => new TextEncoder().encode(body).buffer,
    });
    page.answerFetchWith(answer(200, 'application/json', '{"a":1}'));
    assert.deepEqual(plain(await page.internals.fetchChannelData('__ondel_channel_fetch_data__', headers)), { a: 1 });
    assert.deepEqual(plain(page.fetches[0]), { url: 'http://ondel-channel.localhost/fetch', init: { method: 'GET', headers } });
    page.answerFetchWith(answer(200, 'application/octet-stream', 'xyz'));
    const bytes = await page.internals.fetchChannelData('', headers);
    assert.equal(bytes.byteLength, 3);
    page.answerFetchWith(answer(404, null, ''));
    await assert.rejects(page.internals.fetchChannelData('', headers), { message: 'HTTP error! status: 404' });
    page.context.navigator.userAgent = 'Mozilla/5.0 (X11; Linux x86_64)';
    page.answerFetchWith(answer(200, null, '[1]'));
    assert.deepEqual(plain(await page.internals.fetchChannelData('', headers)), [1]);
    assert.equal(page.fetches[3].url, 'ondel-channel://localhost/fetch');
});
