
(function () {
    const internals = window.__ONDEL_INTERNALS__;
    if (!internals || window.invoke) {
        return;
    }

    const pending = Object.create(null);
    internals.invoke = pending;
    const ipcQueue = [];
    let isWaitingForIpc = false;

    // The host defines window.ipc before page scripts run; until it is there,
    // calls wait in order and are posted at the first check that finds it.
    function waitForIpc() {
        if ('ipc' in window) {
            for (const action of ipcQueue.splice(0)) {
                action();
            }
        } else {
            setTimeout(waitForIpc, 50);
        }
    }

    window.invoke = function invoke(cmd, args = {}) {
        return new Promise((resolve, reject) => {
            let callbackId;
            let errorId;
            // A settled call leaves nothing behind: both table entries and both
            // callbacks go, whichever path settles it.
            const settle = (finish) => (value) => {
                delete pending[callbackId];
                delete pending[errorId];
                internals.callbacks.delete(callbackId);
                internals.callbacks.delete(errorId);
                finish(value);
            };
            callbackId = internals.transformCallback(settle(resolve), true);
            errorId = internals.transformCallback(settle(reject), true);
            pending[callbackId] = settle(resolve);
            pending[errorId] = settle(reject);

            const message = { cmd, callback: callbackId, error: errorId, inner: args };
            // A message that cannot be sent (a BigInt or a cycle in args)
            // rejects its own call only: calls queued behind it still go.
            const fail = settle(reject);
            const action = () => {
                try {
                    window.ipc.postMessage(JSON.stringify(message));
                } catch (error) {
                    fail(error);
                }
            };
            if ('ipc' in window) {
                action();
                return;
            }
            ipcQueue.push(action);
            if (!isWaitingForIpc) {
                waitForIpc();
                isWaitingForIpc = true;
            }
        });
    };
})();
