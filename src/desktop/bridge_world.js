// Runs in the program's own script world of the top document only. The page cannot see or change
// anything here. Who sent a call comes from the engine: the message's source window and origin.
// The caller is the origin the engine stamped on the message. The address of the document that the
// sender's window shows refines it when this document may read it (the top document itself, a frame
// of the same origin) and only when that document is of the stamped origin: a frame can post a call
// as it leaves and load a page of the service before the call is handled here, and that page is
// not who sent it. A blob: document, top or frame, is thus judged by its blob: address, not by the
// origin it inherited from the script that made it (see caller_from_report). Only messages the
// engine delivered count: a page can dispatch a MessageEvent of its own with any origin and source
// it likes.
(() => {
  const MARK = 'tavori:bridge';
  // The most a call may carry (kMaxCallText on the native side): longer texts are not sent, only
  // their lengths, so the native side can refuse them without copying them.
  const MAX_TEXT = 1048576;
  // The page process's half of the bridge (src/extension) defines __tavoriSend(call, resolve, reject)
  // in this world and hands the call to the program; looked up at each call, as the engine may
  // define it after this script has started.
  const send = (call) => new Promise((resolve, reject) => globalThis.__tavoriSend(call, resolve, reject));
  // This document's own key, out of every page's reach: a notification remembers the document that
  // made it, and events for it are fired only while that document is still the one shown.
  const words = new Uint32Array(4);
  crypto.getRandomValues(words);
  const documentKey = Array.from(words, (w) => w.toString(36)).join('');
  // Called by the program (in this world) when a notification of the page was clicked or closed;
  // the page's notification script turns these events into ones on its Notification object.
  Object.defineProperty(window, '__tavoriNotificationEvent', {
    value: (doc, id, clicked) => {
      if (doc !== documentKey || typeof id !== 'number') return;
      const fire = (type) => window.dispatchEvent(new CustomEvent('tavori:notification-' + type, { detail: id }));
      if (clicked) fire('click');
      fire('close');
    },
  });
  window.addEventListener('message', (event) => {
    if (!event.isTrusted) return;
    const data = event.data;
    if (!data || typeof data !== 'object' || data[MARK] !== 'call') return;
    const source = event.source;
    if (!source) return;
    const top = source === window;
    const origin = String(event.origin);
    const call = { top, origin, doc: documentKey };
    try {
      call.documentOrigin = String(source.origin);
      call.url = String(source.location.href);
    } catch (_) { /* a document of another origin than this one: the stamped origin it is */ }
    // The answer goes to the caller's origin as it was when the call was made: a window keeps its
    // WindowProxy when it navigates, so by the time a slow answer comes (an update check) another
    // document may be there. An opaque origin cannot be named; the page's per-document call ids
    // keep such an answer from settling another document's call.
    const target = top ? String(location.origin) : origin;
    const id = data.id;
    const answer = (reply) => {
      reply[MARK] = 'reply';
      reply.id = id;
      try {
        source.postMessage(reply, target === 'null' ? '*' : target);
      } catch (_) { /* the sender is gone */ }
    };
    const cmd = typeof data.cmd === 'string' ? data.cmd : String(data.cmd);
    const args = typeof data.args === 'string' ? data.args : '';
    if (cmd.length > MAX_TEXT) call.cmdSize = cmd.length; else call.cmd = cmd;
    if (args.length > MAX_TEXT) call.argsSize = args.length; else call.args = args;
    (top ? fromTop : fromFrames).add({ call, answer });
    sendWaiting();
  });

  // Calls go to the native side a few at a time; the rest wait here, in the page's own process. A
  // page that floods the bridge (thousands of calls, each up to MAX_TEXT) would otherwise pile them
  // all up in the program's own process at once, which then spends seconds on them without a
  // break for the window, the tray or the desktop. Frames wait in a queue of their own, taken in
  // turn with the top document's, so that a flooding frame never holds up the top document's calls.
  const MAX_IN_FLIGHT = 16;
  // First in, first out, without moving what waits behind the first one on every take.
  const queue = () => {
    let items = [];
    let head = 0;
    return {
      get size() { return items.length - head; },
      add(item) { items.push(item); },
      take() {
        const item = items[head];
        items[head++] = undefined;
        if (head === items.length) { items = []; head = 0; }
        return item;
      },
    };
  };
  const fromTop = queue();
  const fromFrames = queue();
  let inFlight = 0;
  let topsTurn = true;
  const sendWaiting = () => {
    while (inFlight < MAX_IN_FLIGHT && (fromTop.size || fromFrames.size)) {
      const next = fromFrames.size === 0 || (topsTurn && fromTop.size) ? fromTop : fromFrames;
      topsTurn = next !== fromTop;
      const { call, answer } = next.take();
      inFlight++;
      // A call that the native side could not even be handed is answered with that error, and its
      // place freed, like any other.
      send(call).then(
        (json) => answer({ ok: true, value: json ? JSON.parse(json) : null }),
        (error) => answer({ ok: false, error: error && error.message !== undefined ? error.message : String(error) }))
        .finally(() => { inFlight--; sendWaiting(); });
    }
  };
})();
