
(function () {
    const internals = window.__ONDEL_INTERNALS__;
    if (!internals || internals.fetchChannelData) {
        return;
    }

    const CHANNEL_SCHEME = 'ondel-channel';
    const CHANNEL_PREFIX = '__CHANNEL__:';
    // Messages held while an earlier index is missing. Beyond this the missing
    // one is taken as lost and delivery moves on.
    const MAX_EARLY_MESSAGES = 256;
    // Stands in for a payload the page could not fetch: its index counts as
    // delivered, so later messages are not held back for ever.
    const SKIPPED = Object.freeze({});

    async function fetchChannelData(command, headers) {
        // WebView2 reaches a custom scheme through http on "<scheme>.localhost".
        const url = navigator.userAgent.includes('Windows')
            ? `http://${CHANNEL_SCHEME}.localhost/fetch`
            : `${CHANNEL_SCHEME}://localhost/fetch`;
        const response = await fetch(url, { method: 'GET', headers });
        if (!response.ok) {
            throw new Error(`HTTP error! status: ${response.status}`);
        }
        const contentType = response.headers.get('content-type');
        if (contentType && contentType.includes('application/octet-stream')) {
            return response.arrayBuffer();
        }
        return response.json();
    }

    class Channel {
        constructor(onmessage) {
            this._onmessage = onmessage;
            this._nextMessageIndex = 0;
            this._pendingMessages = [];
            this._messageEndIndex = undefined;
            this._alive = true;
            this.id = internals.transformCallback((raw) => this._receive(raw));
            internals.channels.set(this.id, this);
        }

        set onmessage(handler) {
            this._onmessage = handler;
        }

        close() {
            if (this._alive) {
                this._alive = false;
                this._unregister();
            }
        }

        toIPC() {
            return `${CHANNEL_PREFIX}${this.id}`;
        }

        _receive(raw) {
            if (raw === null || typeof raw !== 'object') {
                return;
            }
            if ('end' in raw && raw.end) {
                this._messageEndIndex = raw.index;
                this._drainPendingMessages();
                if (!this._alive) {
                    this._unregister();
                }
            } else if ('skip' in raw && raw.skip) {
                this._accept(raw.index, SKIPPED);
            } else if ('message' in raw) {
                this._accept(raw.index, raw.message);
            }
        }

        _accept(index, payload) {
            if (index === this._nextMessageIndex) {
                this._deliver(payload);
                this._drainPendingMessages();
                return;
            }
            this._pendingMessages[index] = payload;
            this._limitEarlyMessages();
        }

        // The index advances before the handler runs: a handler that throws
        // loses only its own message, and its exception still surfaces.
        _deliver(payload) {
            this._nextMessageIndex += 1;
            if (payload === SKIPPED || !this._onmessage) {
                return;
            }
            try {
                this._onmessage(payload);
            } catch (error) {
                setTimeout(() => {
                    throw error;
                }, 0);
            }
        }

        _drainPendingMessages() {
            while (this._alive && this._pendingMessages[this._nextMessageIndex] !== undefined) {
                const index = this._nextMessageIndex;
                const payload = this._pendingMessages[index];
                delete this._pendingMessages[index];
                this._deliver(payload);
            }
            if (this._messageEndIndex !== undefined && this._nextMessageIndex >= this._messageEndIndex &&
                !this._alive) {
                this._unregister();
            }
        }

        _limitEarlyMessages() {
            let held = 0;
            let lowest;
            for (const key in this._pendingMessages) {
                const index = Number(key);
                if (index >= this._nextMessageIndex) {
                    held += 1;
                    if (lowest === undefined || index < lowest) {
                        lowest = index;
                    }
                }
            }
            if (held <= MAX_EARLY_MESSAGES) {
                return;
            }
            console.warn(`Channel ${this.id}: message ${this._nextMessageIndex} did not arrive ` +
                         `while ${held} later ones did; continuing at message ${lowest}`);
            this._nextMessageIndex = lowest;
            this._drainPendingMessages();
        }

        _unregister() {
            internals.callbacks.delete(this.id);
            internals.channels.delete(this.id);
        }
    }

    internals.fetchChannelData = fetchChannelData;
    window.Channel = Channel;
})();
