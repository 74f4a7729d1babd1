// Runs in the program's own script world of the top document only. The page cannot see or change
// anything here. Who sent a call comes from the engine: the message's source window and origin.
// A call from the top document is identified by the document's own address; a call from a frame by
// its address when this document may read it (a frame of the same origin), else only by the origin
// the engine stamped on the message. A blob: frame is thus judged like a blob: top document, by
// its blob: address, not by the origin it inherited from the script that made it (see
// caller_from_report). Only messages the engine delivered count: a page can dispatch a
// MessageEvent of its own with any origin and source it likes.
(() => {
  const MARK = 'tavori:bridge';
  // The most a call may carry (kMaxCallText on the native side): longer texts are not sent, only
  // their lengths, so the native side can refuse them without copying them.
  const MAX_TEXT = 1048576;
  const native = window.webkit.messageHandlers.tavori;
  window.addEventListener('message', (event) => {
    if (!event.isTrusted) return;
    const data = event.data;
    if (!data || typeof data !== 'object' || data[MARK] !== 'call') return;
    const source = event.source;
    if (!source) return;
    const top = source === window;
    const origin = String(event.origin);
    let url = origin;
    if (top) {
      url = String(location.href);
    } else {
      try { url = String(source.location.href); } catch (_) { /* another origin: its origin it is */ }
    }
    // The answer goes to the caller's origin as it was when the call was made: a window keeps its
    // WindowProxy when it navigates, so by the time a slow answer comes (an update check) another
    // document may be there. An opaque origin cannot be named; the page's per-document call ids
    // keep such an answer from settling another document's call.
    const target = top ? String(location.origin) : origin;
    const answer = (reply) => {
      reply[MARK] = 'reply';
      reply.id = data.id;
      try {
        source.postMessage(reply, target === 'null' ? '*' : target);
      } catch (_) { /* the sender is gone */ }
    };
    const cmd = typeof data.cmd === 'string' ? data.cmd : String(data.cmd);
    const args = typeof data.args === 'string' ? data.args : '';
    const call = { top, url };
    if (cmd.length > MAX_TEXT) call.cmdSize = cmd.length; else call.cmd = cmd;
    if (args.length > MAX_TEXT) call.argsSize = args.length; else call.args = args;
    native.postMessage(call).then(
      (json) => answer({ ok: true, value: json ? JSON.parse(json) : null }),
      (error) => answer({ ok: false, error: error && error.message !== undefined ? error.message : String(error) }));
  });
})();
