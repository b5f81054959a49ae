// Document-start script of every window: the page's only road to the host.
// The label of the window is prepended by the shell as `__orvaneLabel`.
(() => {
    if (window !== window.top || window.__ORVANE_INTERNALS__) {
        return;
    }
    const handlers = window.webkit && window.webkit.messageHandlers;
    const port = handlers && handlers.orvane;
    if (!port) {
        return;
    }
    const callbacks = new Map();
    let nextCallback = 1;

    const transformCallback = (fn, once = false) => {
        const id = nextCallback++;
        callbacks.set(id, { fn, once });
        return id;
    };
    const unregisterCallback = (id) => {
        callbacks.delete(id);
    };
    const invoke = async (cmd, args = {}) => {
        const message = JSON.stringify({ cmd, args, top: window === window.top });
        let reply;
        try {
            reply = await port.postMessage(message);
        } catch (error) {
            // The host answers failures with a plain text.
            throw typeof error === "string" ? error : (error && error.message) || String(error);
        }
        return typeof reply === "string" && reply !== "" ? JSON.parse(reply) : null;
    };
    const deliver = (batch) => {
        for (const [id, payload] of batch) {
            const entry = callbacks.get(id);
            if (!entry) {
                continue;
            }
            if (entry.once) {
                callbacks.delete(id);
            }
            try {
                entry.fn(payload);
            } catch (error) {
                console.error("[shell] callback failed", error);
            }
        }
    };

    Object.defineProperty(window, "__ORVANE_INTERNALS__", {
        value: Object.freeze({
            invoke,
            transformCallback,
            unregisterCallback,
            metadata: Object.freeze({ currentWindow: Object.freeze({ label: __orvaneLabel }) }),
            __deliver: deliver,
        }),
        enumerable: false,
        configurable: false,
        writable: false,
    });
})();
