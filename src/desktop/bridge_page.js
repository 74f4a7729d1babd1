// The page bridge, window.__TAVORI__. Calls go to the top window as messages; a script in a world
// of the program's own (invisible to the page) picks them up, adds what the engine says about the
// sender, and posts the answer back.
(() => {
  if (window.__TAVORI__) return;
  const MARK = 'tavori:bridge';
  // Everything a call uses is taken now, before any script of the page runs: a page that later
  // replaces JSON, Promise, String, Map's methods, postMessage or addEventListener breaks its own
  // code, not the bridge.
  const post = window.postMessage.bind(window);
  const stringify = JSON.stringify.bind(JSON);
  const toText = String;
  const NativePromise = Promise;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  // A record without a prototype: looking up and deleting calls uses no method the page can replace.
  const pending = Object.create(null);
  // Call ids name this document as well as the call: a window keeps its identity across
  // navigations, and an answer to the document it showed before (a slow update check) must not
  // settle a call of this one that happens to have the same number.
  const words = new Uint32Array(2);
  crypto.getRandomValues(words);
  const documentKey = words[0].toString(36) + words[1].toString(36);
  let next = 1;
  window.addEventListener('message', (event) => {
    const data = event.data;
    if (event.source !== window || !data || data[MARK] !== 'reply') return;
    const id = data.id;
    if (typeof id !== 'string') return;
    const waiting = pending[id];
    if (!waiting) return;
    delete pending[id];
    if (data.ok) waiting.resolve(data.value);
    else waiting.reject(data.error);
  });
  const invoke = (command, args) => new NativePromise((resolve, reject) => {
    let json = '';
    try {
      if (args !== undefined && args !== null) json = stringify(args);
    } catch (error) {
      reject(toText(error));
      return;
    }
    const id = documentKey + ':' + next++;
    pending[id] = { resolve, reject };
    post({ [MARK]: 'call', id, cmd: toText(command), args: json }, '*');
  });
  defineProperty(window, '__TAVORI__', {
    value: freeze({ invoke }),
    enumerable: false, configurable: false, writable: false,
  });
})();
