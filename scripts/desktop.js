// Desktop adaptation: the page's web notifications become desktop notifications, Ctrl+Q quits, and
// the page learns that it runs inside the desktop application.
(() => {
  const bridge = window.__TAVORI__;
  if (!bridge || typeof bridge.invoke !== 'function') return;
  const ignore = () => {};

  class DesktopNotification {
    constructor(title, options = {}) {
      const body = options ? options.body : undefined;
      bridge.invoke('plugin:notification|notify', { options: { title, body } }).catch(ignore);
    }
    static get permission() { return 'granted'; }
    static requestPermission() { return Promise.resolve('granted'); }
    close() {}
  }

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
