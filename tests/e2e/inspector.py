"""Runs a script in a page that has no probe (the program's own embedded page), the way a developer
would: through the web engine's remote inspector, which the program's environment can switch on
(WEBKIT_INSPECTOR_HTTP_SERVER=host:port). Standard library only: a minimal WebSocket client."""
import base64
import json
import os
import socket
import struct
import time
import urllib.request

from harness import wait_until


class Inspector:
    def __init__(self, port):
        self.port = port
        page = wait_until(lambda: self._targets(), timeout=20, what="an inspectable page")
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {page} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                          .encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.sock.recv(1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError(f"no WebSocket: {head!r}")
        self.next_id = 0
        self.target = None
        deadline = time.monotonic() + 20
        while self.target is None and time.monotonic() < deadline:
            msg = self._recv()
            if msg.get("method") == "Target.targetCreated":
                self.target = msg["params"]["targetInfo"]["targetId"]

    def _targets(self):
        try:
            html = urllib.request.urlopen(f"http://127.0.0.1:{self.port}/", timeout=2).read().decode()
        except OSError:
            return None
        marker = "/socket/"
        if marker not in html:
            return None
        start = html.index(marker)
        return html[start:html.index("'", start)]

    def _send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        if len(data) < 126:
            header += bytes([0x80 | len(data)])
        elif len(data) < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(data))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(data))
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _exact(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise ConnectionError("the inspector went away")
            out += chunk
        return out

    def _recv(self):
        payload = b""
        while True:
            first, second = self._exact(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._exact(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._exact(8))[0]
            payload += self._exact(length)
            if first & 0x80:
                return json.loads(payload.decode())

    def evaluate(self, expression, timeout=20, user_gesture=False):
        """The value of an expression in the page; with user_gesture, run as if the user had clicked
        or typed (what the engine lets only a person do)."""
        self.next_id += 1
        inner = {"id": self.next_id, "method": "Runtime.evaluate",
                 "params": {"expression": expression, "returnByValue": True, "emulateUserGesture": user_gesture}}
        self._send(json.dumps({"id": self.next_id, "method": "Target.sendMessageToTarget",
                               "params": {"targetId": self.target, "message": json.dumps(inner)}}))
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            msg = self._recv()
            self._follow(msg)
            if msg.get("method") != "Target.dispatchMessageFromTarget":
                continue
            reply = json.loads(msg["params"]["message"])
            if reply.get("id") == self.next_id:
                result = reply["result"]
                if result.get("wasThrown"):
                    raise RuntimeError(result["result"].get("description"))
                return result["result"].get("value")
        raise TimeoutError(expression)

    def settle(self, expression, timeout=20):
        """("ok", value) or ("error", text) of a promise in the page (this inspector does not await)."""
        self.next_id += 1
        slot = f"__inspector{self.next_id}"
        self.evaluate(f"Promise.resolve({expression}).then((v) => {{ window.{slot} = JSON.stringify(['ok', v]); }},"
                      f" (e) => {{ window.{slot} = JSON.stringify(['error', String(e)]); }}), 0")
        text = wait_until(lambda: self.evaluate(f"window.{slot}"), timeout, interval=0.1, what=expression)
        return tuple(json.loads(text))

    def _follow(self, msg):
        # A navigation may move the page into a new target; calls go to the committed one.
        if msg.get("method") == "Target.didCommitProvisionalTarget":
            self.target = msg["params"]["newTargetId"]

    def wait_for_page(self, prefix, timeout=20):
        """Until the page's address starts with prefix."""
        return wait_until(lambda: str(self.evaluate("location.href")).startswith(prefix), timeout, interval=0.2,
                          what=f"a page at {prefix}")

    def close(self):
        self.sock.close()
