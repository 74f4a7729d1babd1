// Replaces a top document that finished loading without content (no body, or a body without child
// elements) by the service, as a replacement that leaves no history entry. A home server in the
// middle of a restart can answer with an empty document, and the window has no address bar or
// reload button to leave it by.
//
// Runs in the program's own script world, so the page can neither see it nor change what it uses.
// It waits for events instead of looking on a timer: a program that stays up all day must not wake
// its processes to look at a page that has not changed. It watches the load and the only nodes
// whose children decide the question (the document, its root element and the body); when the
// document is found empty it looks once more 15 seconds later, so that a page that empties itself
// for a moment while it draws again is left alone, and replaces it only if it is still empty.
// Whether the window is shown or hidden makes no difference.
(serviceUrl) => {
  const GRACE_MS = 15000;
  const empty = () =>
    document.readyState === 'complete' && !(document.body && document.body.childElementCount);
  let timer = 0;
  const look = () => {
    if (timer || !empty()) return;
    timer = setTimeout(() => {
      timer = 0;
      if (empty()) location.replace(serviceUrl);
    }, GRACE_MS);
  };
  // The observer follows the root element and the body as the page replaces them.
  const observer = new MutationObserver(() => { watch(); look(); });
  const watch = () => {
    observer.disconnect();
    observer.observe(document, { childList: true });
    if (document.documentElement) observer.observe(document.documentElement, { childList: true });
    if (document.body) observer.observe(document.body, { childList: true });
  };
  const loaded = () => { watch(); look(); };
  if (document.readyState === 'complete') loaded();
  else window.addEventListener('load', loaded, { once: true });
}
