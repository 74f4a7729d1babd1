// Desktop adaptation: the page's web notifications become desktop notifications (a click on one
// brings the window forward and fires the Notification's click and close events), the web's
// Badging API puts a count on the launcher icon, Ctrl+Q quits, and the page learns that it runs
// inside the desktop application.
(() => {
  const bridge = window.__TAVORI__;
  if (!bridge || typeof bridge.invoke !== 'function') return;
  const ignore = () => {};

  // The notifications that can still be clicked or closed, by their number in this document. The
  // program keeps as many of the desktop's notifications; older ones can no longer be clicked.
  const MAX_LIVE = 256;
  const live = new Map();
  let next = 0;

  class DesktopNotification extends EventTarget {
    constructor(title, options = {}) {
      super();
      const body = options ? options.body : undefined;
      const id = next = next >= 0x7fffffff ? 1 : next + 1;
      live.delete(id);
      live.set(id, this);
      if (live.size > MAX_LIVE) live.delete(live.keys().next().value);
      Object.defineProperties(this, {
        title: { value: String(title), enumerable: true },
        body: { value: body === undefined || body === null ? '' : String(body), enumerable: true },
        tag: { value: options && options.tag !== undefined ? String(options.tag) : '', enumerable: true },
        data: { value: options && options.data !== undefined ? options.data : null, enumerable: true },
      });
      bridge.invoke('plugin:notification|notify', { options: { title, body, id } }).catch(ignore);
    }
    static get permission() { return 'granted'; }
    static requestPermission() { return Promise.resolve('granted'); }
    close() {}
  }

  // onclick, onclose, onshow and onerror, as event handler attributes: each handler takes its place
  // among the listeners when it is first set, and one that returns false cancels the event.
  for (const type of ['click', 'close', 'show', 'error']) {
    const handlers = new WeakMap();
    Object.defineProperty(DesktopNotification.prototype, 'on' + type, {
      get() { return handlers.has(this) ? handlers.get(this).handler : null; },
      set(handler) {
        let slot = handlers.get(this);
        if (!slot) {
          slot = { handler: null };
          handlers.set(this, slot);
          this.addEventListener(type, function (event) {
            if (typeof slot.handler === 'function' && slot.handler.call(this, event) === false) event.preventDefault();
          });
        }
        slot.handler = typeof handler === 'function' ? handler : null;
      },
      enumerable: true, configurable: true,
    });
  }

  // The program's word that one of this document's notifications was clicked (then closed) or
  // closed. A click's default action, bringing the window forward, has already happened: calling
  // preventDefault keeps nothing open.
  window.addEventListener('tavori:notification-click', (event) => {
    const notification = live.get(event.detail);
    if (notification) notification.dispatchEvent(new Event('click', { cancelable: true }));
  });
  window.addEventListener('tavori:notification-close', (event) => {
    const notification = live.get(event.detail);
    if (!notification) return;
    live.delete(event.detail);
    notification.dispatchEvent(new Event('close'));
  });

  // navigator.setAppBadge and navigator.clearAppBadge, as installed web apps use them. The program
  // judges the argument; what it refuses rejects as a browser rejects it, with a TypeError.
  const REFUSED = 'TypeError: ';
  const badge = (args) => bridge.invoke('set_badge', args).then(() => undefined, (text) => {
    const message = String(text);
    throw message.startsWith(REFUSED) ? new TypeError(message.slice(REFUSED.length))
                                      : new DOMException(message, 'NotAllowedError');
  });
  const method = (name, fn) => Object.defineProperty(Navigator.prototype, name, {
    value: fn, writable: true, enumerable: true, configurable: true,
  });
  method('setAppBadge', function setAppBadge(contents) {
    // Without an argument (or with undefined) a dot; NaN and the infinities travel as null.
    if (contents === undefined) return badge({});
    return badge({ type: typeof contents, contents: typeof contents === 'number' ? contents : null });
  });
  method('clearAppBadge', function clearAppBadge() {
    return badge({ type: 'number', contents: 0 });
  });

  window.Notification = DesktopNotification;
  window.__TAVORI_LINUX__ = true;
  window.addEventListener('keydown', (event) => {
    if (event.ctrlKey && !event.altKey && !event.shiftKey && !event.metaKey &&
        String(event.key).toLowerCase() === 'q') {
      event.preventDefault();
      bridge.invoke('quit').catch(ignore);
    }
  });
})();
