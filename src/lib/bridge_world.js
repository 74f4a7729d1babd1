// Runs in the program's own script world of the top document only. The page cannot see or change
// anything here. Who sent a call comes from the engine: the message's source window and origin.
// A call from the top document is identified by the document's own address; a call from any other
// window (a frame) only by the origin the engine stamped on the message. Only messages the engine
// delivered count: a page can dispatch a MessageEvent of its own with any origin and source it likes.
(() => {
  const MARK = 'tavori:bridge';
  const native = window.webkit.messageHandlers.tavori;
  window.addEventListener('message', (event) => {
    if (!event.isTrusted) return;
    const data = event.data;
    if (!data || typeof data !== 'object' || data[MARK] !== 'call') return;
    const source = event.source;
    if (!source) return;
    const top = source === window;
    const origin = String(event.origin);
    const answer = (reply) => {
      reply[MARK] = 'reply';
      reply.id = data.id;
      try {
        source.postMessage(reply, top || origin === 'null' ? '*' : origin);
      } catch (_) { /* the sender is gone */ }
    };
    native.postMessage({
      cmd: typeof data.cmd === 'string' ? data.cmd : String(data.cmd),
      args: typeof data.args === 'string' ? data.args : '',
      top,
      url: top ? String(location.href) : origin,
    }).then(
      (json) => answer({ ok: true, value: json ? JSON.parse(json) : null }),
      (error) => answer({ ok: false, error: error && error.message !== undefined ? error.message : String(error) }));
  });
})();
