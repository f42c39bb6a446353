
(function () {
    if (window.__ONDEL_INTERNALS__) {
        return;
    }

    const callbacks = new Map();
    const channels = new Map();
    // Every document starts at its own random base below 2^30, so a late reply
    // or channel message meant for an earlier document matches no live id.
    // Ids stay far below 2^32 for the life of any document.
    let callbackIdCounter = Math.floor(Math.random() * 0x40000000);

    function transformCallback(callback, once = false) {
        const id = callbackIdCounter;
        callbackIdCounter += 1;
        callbacks.set(id, { callback, once });
        return id;
    }

    function runCallback(id, data) {
        const entry = callbacks.get(id);
        if (entry === undefined) {
            return;
        }
        entry.callback(data);
        if (entry.once) {
            callbacks.delete(id);
        }
    }

    window.__ONDEL_INTERNALS__ = { callbacks, channels, transformCallback, runCallback };
})();
