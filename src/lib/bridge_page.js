// The page bridge, window.__TAVORI__. Calls go to the top window as messages; a script in a world
// of the program's own (invisible to the page) picks them up, adds what the engine says about the
// sender, and posts the answer back.
(() => {
  if (window.__TAVORI__) return;
  const MARK = 'tavori:bridge';
  const post = window.postMessage.bind(window);
  const pending = new Map();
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
    const id = next++;
    pending.set(id, { resolve, reject });
    post({ [MARK]: 'call', id, cmd: String(command), args: json }, '*');
  });
  Object.defineProperty(window, '__TAVORI__', {
    value: Object.freeze({ invoke }),
    enumerable: false, configurable: false, writable: false,
  });
})();
