// While the home server or its tunnel is down, Cloudflare answers with an error page of its own that
// would stay up for good. Notice it, say so, and reload once the service answers again.
(() => {
  const DOWN = [502, 503, 504, 520, 521, 522, 523, 524, 525, 526, 527, 530];
  let checking = false;

  const check = async () => {
    if (checking) return;
    checking = true;
    try {
      const answer = await fetch(location.href, { cache: 'no-store', redirect: 'manual' });
      // A redirect (a sign-in page, say) means the service is up; only Cloudflare's errors mean down.
      if (answer.type === 'opaqueredirect' || !DOWN.includes(answer.status)) location.reload();
    } catch (_) {
      // No network yet: the next tick tries again.
    } finally {
      checking = false;
    }
  };

  const start = () => {
    const errorPage = document.querySelector('#cf-error-details, .cf-error-details, #cf-wrapper') &&
      document.title.toLowerCase().includes('error');
    if (!errorPage) return;
    const note = document.createElement('div');
    note.textContent = 'Tavori is reconnecting\u2026';
    note.style.cssText =
      'position:fixed;top:12px;left:50%;transform:translateX(-50%);z-index:2147483647;' +
      'padding:8px 14px;border-radius:8px;background:#222;color:#fff;' +
      'font:13px -apple-system,system-ui,sans-serif;box-shadow:0 2px 8px rgba(0,0,0,.25)';
    (document.body || document.documentElement).appendChild(note);
    setInterval(check, 5000);
    window.addEventListener('online', check);
    // The machine woke up: the service may be back, and the next tick may be a while.
    window.addEventListener('tavori:resume', check);
  };

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
