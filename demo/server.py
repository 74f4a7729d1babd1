#!/usr/bin/env python3
"""The demo home server: a small planner page on loopback, over HTTP or HTTPS.

Standard library only. Run it by hand (python3 demo/server.py --port 47831), or import Service
from it: the end-to-end tests and the benchmark use it as their home server. Besides the planner
page it keeps what pages report (POST /report), serves pages that a test puts up, and can run
scripts in the page that asks for them (the probe), so that tests see what the page saw.
"""
import argparse
import json
import os
import queue
import select
import socket
import ssl
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))

PROBE_JS = r"""
(() => {
  if (window.__probeRunning) return;
  window.__probeRunning = true;
  const loop = async () => {
    for (;;) {
      let job;
      try {
        const r = await fetch('/__probe/next', { cache: 'no-store' });
        if (r.status !== 200) continue;
        job = await r.json();
      } catch (e) {
        await new Promise((ok) => setTimeout(ok, 200));
        continue;
      }
      let result;
      try {
        const fn = new (Object.getPrototypeOf(async function () {}).constructor)(job.code);
        result = { ok: true, value: await fn() };
      } catch (e) {
        result = { ok: false, error: (e && e.message !== undefined) ? e.message : String(e) };
      }
      await fetch('/__probe/result', { method: 'POST', body: JSON.stringify({ id: job.id, ...result }) })
        .catch(() => {});
    }
  };
  loop();
})();
"""


class _Server(ThreadingHTTPServer):
    """Serves each connection on a thread of its own, its TLS handshake included: a client that
    pauses in the handshake (as the web engine does while the user picks a client certificate) or
    never finishes it holds up no other connection, as it would in the accepting thread."""
    daemon_threads = True
    tls = None  # an ssl.SSLContext for HTTPS
    refused = 0  # connections whose handshake failed

    def process_request_thread(self, request, client_address):
        if self.tls is not None:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except OSError:
                self.refused += 1
                request.close()
                return
        super().process_request_thread(request, client_address)


class Service:
    """A home server on 127.0.0.1 (or any host name) and a fixed port."""

    def __init__(self, port, host="127.0.0.1", certfile=None, keyfile=None, probe=True, cache=True):
        self.port = port
        self.probe = probe
        self.cache = cache
        self.routes = {}
        self.reports = []
        self.requests = []
        self.request_headers = []  # (path, {header: value}) in the order the requests came
        self._cond = threading.Condition()
        self._jobs = queue.Queue()
        self._results = {}
        self._handed_out = set()
        self._next_job = 0
        service = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                service._handle(self, None)

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                service._handle(self, self.rfile.read(length))

        self.server = _Server((host, port), Handler)
        if certfile:
            self.server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.server.tls.load_cert_chain(certfile, keyfile)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    @property
    def refused(self):
        """How many connections the TLS handshake turned away."""
        return self.server.refused

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    # Pages ------------------------------------------------------------------------------------

    def route(self, path, body, status=200, content_type="text/html; charset=utf-8", headers=None):
        """Serves body at path (query ignored). body may be a callable(request_count) -> tuple."""
        self.routes[path] = (status, content_type, body, headers or {})

    def planner(self):
        with open(os.path.join(HERE, "planner.html"), encoding="utf-8") as f:
            return f.read()

    # What pages reported -----------------------------------------------------------------------

    def wait_report(self, predicate, timeout=20.0):
        """The first report (a dict) that satisfies predicate, waiting up to timeout seconds."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for r in self.reports:
                    if predicate(r):
                        return r
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no matching report; reports so far: {self.reports}")
                self._cond.wait(left)

    def events(self, name):
        with self._cond:
            return [r for r in self.reports if r.get("event") == name]

    def headers(self, path):
        """The headers of every request for path so far, oldest first."""
        with self._cond:
            return [headers for p, headers in self.request_headers if p == path]

    def wait_request(self, path, timeout=20.0, count=1):
        deadline = time.monotonic() + timeout
        with self._cond:
            while sum(1 for p in self.requests if p == path) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"{path} requested fewer than {count} times: {self.requests}")
                self._cond.wait(left)

    # Scripts run in the page (needs a page that loaded the probe) ------------------------------

    def _queue_job(self, code):
        with self._cond:
            self._next_job += 1
            job = self._next_job
        self._jobs.put({"id": job, "code": code})
        return job

    def _wait_for(self, job, done, timeout, failure):
        deadline = time.monotonic() + timeout
        with self._cond:
            while job not in done:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(failure)
                self._cond.wait(left)

    def start_js(self, code, timeout=15.0):
        """Starts the body of an async function in the page and returns once the page has taken it,
        without waiting for its value: for code that leaves the page, since a navigation may cancel
        the request that would carry the value back."""
        self._wait_for(self._queue_job(code), self._handed_out, timeout, f"the page did not take: {code}")

    def run_js(self, code, timeout=15.0):
        """Runs the body of an async function in the page; returns its value or raises its error."""
        job = self._queue_job(code)
        self._wait_for(job, self._results, timeout, f"the page did not run: {code}")
        with self._cond:
            result = self._results.pop(job)
        if not result.get("ok"):
            raise PageError(result.get("error"))
        return result.get("value")

    # Serving -----------------------------------------------------------------------------------

    def _handle(self, h, body):
        path = h.path.split("?", 1)[0]
        with self._cond:
            self.requests.append(path)
            self.request_headers.append((path, dict(h.headers)))
            self._cond.notify_all()
        if path == "/report" and body is not None:
            try:
                data = json.loads(body or b"{}")
            except ValueError:
                data = {"raw": body.decode("utf-8", "replace")}
            data["_received"] = time.time()
            with self._cond:
                self.reports.append(data)
                self._cond.notify_all()
            return self._send(h, 204, "text/plain", b"")
        if path == "/__probe.js":
            return self._send(h, 200, "text/javascript", PROBE_JS.encode())
        if path == "/__probe/next":
            job = self._next_probe_job(h)
            if job is None:
                return self._send(h, 204, "text/plain", b"")
            sent = self._send(h, 200, "application/json", json.dumps(job).encode())
            with self._cond:
                self._handed_out.add(job["id"])
                self._cond.notify_all()
            return sent
        if path == "/__probe/result" and body is not None:
            data = json.loads(body)
            with self._cond:
                self._results[data["id"]] = data
                self._cond.notify_all()
            return self._send(h, 204, "text/plain", b"")
        with self._cond:
            count = sum(1 for p in self.requests if p == path)
        if path in self.routes:
            status, ctype, content, headers = self.routes[path]
            if callable(content):
                status, ctype, content, headers = content(count)
        elif path == "/":
            status, ctype, content, headers = 200, "text/html; charset=utf-8", self.planner(), {}
        elif path == "/favicon.ico":
            return self._send(h, 404, "text/plain", b"")
        else:
            status, ctype, content, headers = 404, "text/plain", "not found", {}
        data = content.encode() if isinstance(content, str) else content
        if self.probe and ctype.startswith("text/html") and b"<head>" in data:
            data = data.replace(b"<head>", b'<head><script src="/__probe.js"></script>', 1)
        return self._send(h, status, ctype, data, headers)

    def _next_probe_job(self, h, wait=20.0):
        """The next job for a waiting page, or None after wait seconds or once that page has gone
        (a page that was closed, reloaded or killed must not take a job with it)."""
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            try:
                return self._jobs.get(timeout=0.25)
            except queue.Empty:
                pass
            if _peer_closed(h.connection):
                return None
        return None

    def _send(self, h, status, ctype, data, headers=None):
        try:
            h.send_response(status)
            h.send_header("Content-Type", ctype)
            h.send_header("Content-Length", str(len(data)))
            if not self.cache:
                h.send_header("Cache-Control", "no-store")
            for k, v in (headers or {}).items():
                h.send_header(k, v)
            h.end_headers()
            h.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass


def _peer_closed(sock):
    """Whether the other end has closed the connection (readable, and nothing left to read)."""
    try:
        readable, _, _ = select.select([sock], [], [], 0)
        return bool(readable) and socket.socket.recv(sock, 1, socket.MSG_PEEK) == b""
    except (OSError, ValueError):
        return True


class PageError(Exception):
    """A script run in the page threw, or a promise it awaited rejected; args[0] is the text."""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=47831)
    parser.add_argument("--no-cache", action="store_true", help="answer every request with no-store")
    args = parser.parse_args()
    service = Service(args.port, probe=False, cache=not args.no_cache).start()
    print(f"Demo home server on http://127.0.0.1:{args.port}/", flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        service.stop()


if __name__ == "__main__":
    main()
