"""A home server behind a password prompt, as a reverse proxy puts one in front of it: every request
without the right HTTP Basic (or Digest) answer gets 401 and a challenge. What each request brought
is kept, so that a test sees who sent which credentials where."""
import base64
import hashlib
import os
import re
import threading

from harness import Service


def _md5(text):
    return hashlib.md5(text.encode()).hexdigest()


class LockedService(Service):
    """The demo home server, locked. scheme is "Basic" or "Digest"; locked(path) says which paths
    ask (all by default); .seen lists (path, Authorization header or None, let in) in order."""

    def __init__(self, port, user, password, scheme="Basic", realm="Home", locked=None, **kw):
        super().__init__(port, **kw)
        self.user, self.password, self.scheme, self.realm = user, password, scheme, realm
        self.locked = locked or (lambda path: True)
        self.seen = []
        self._nonces = set()
        self._lock = threading.Lock()

    def _challenge(self):
        if self.scheme == "Basic":
            return f'Basic realm="{self.realm}"'
        nonce = os.urandom(16).hex()
        with self._lock:
            self._nonces.add(nonce)
        return f'Digest realm="{self.realm}", qop="auth", nonce="{nonce}", algorithm=MD5'

    def _lets_in(self, method, header):
        if not header:
            return False
        if self.scheme == "Basic":
            return header == "Basic " + base64.b64encode(f"{self.user}:{self.password}".encode()).decode()
        if not header.startswith("Digest "):
            return False
        fields = dict((k, a or b) for k, a, b in re.findall(r'(\w+)=(?:"([^"]*)"|([^\s,]+))', header[7:]))
        with self._lock:
            known = fields.get("nonce") in self._nonces
        if not known or fields.get("username") != self.user or fields.get("realm") != self.realm:
            return False
        ha1 = _md5(f"{self.user}:{self.realm}:{self.password}")
        ha2 = _md5(f"{method}:{fields.get('uri')}")
        expected = _md5(f"{ha1}:{fields.get('nonce')}:{fields.get('nc')}:{fields.get('cnonce')}:{fields.get('qop')}:{ha2}")
        return fields.get("response") == expected

    def _handle(self, h, body):
        path = h.path.split("?", 1)[0]
        header = h.headers.get("Authorization")
        let_in = not self.locked(path) or self._lets_in(h.command, header)
        with self._cond:
            self.seen.append((path, header, let_in))
            self._cond.notify_all()
        if let_in:
            return super()._handle(h, body)
        self._send(h, 401, "text/plain", b"locked", {"WWW-Authenticate": self._challenge()})

    def asked(self, path):
        """What each request for path brought: (Authorization header or None, let in)."""
        with self._cond:
            return [(header, let_in) for p, header, let_in in self.seen if p == path]

    def wait_seen(self, predicate, timeout=20.0, what="a request"):
        import time
        deadline = time.monotonic() + timeout
        with self._cond:
            while not any(predicate(*entry) for entry in self.seen):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no {what}; seen: {self.seen}")
                self._cond.wait(left)
