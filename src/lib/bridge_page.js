// The page bridge, window.__TAVORI__. Calls go to the top window as messages; a script in a world
// of the program's own (invisible to the page) picks them up, adds what the engine says about the
// sender, and posts the answer back.
(() => {
  if (window.__TAVORI__) return;
  const MARK = 'tavori:bridge';
  const post = window.postMessage.bind(window);
  const pending = new Map();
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
    const waiting = pending.get(data.id);
    if (!waiting) return;
    pending.delete(data.id);
    if (data.ok) waiting.resolve(data.value);
    else waiting.reject(data.error);
  });
  const invoke = (command, args) => new Promise((resolve, reject) => {
    let json = '';
    try {
      if (args !== undefined && args !== null) json = JSON.stringify(args);
    } catch (error) {
      reject(String(error));
      return;
    }
    const id = documentKey + ':' + next++;
    pending.set(id, { resolve, reject });
    post({ [MARK]: 'call', id, cmd: String(command), args: json }, '*');
  });
  Object.defineProperty(window, '__TAVORI__', {
    value: Object.freeze({ invoke }),
    enumerable: false, configurable: false, writable: false,
  });
})();
