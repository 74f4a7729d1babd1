"""A small HTTP proxy on loopback that only tunnels (CONNECT), as a company proxy does for HTTPS. It
notes every target it is asked for, and can send a target elsewhere (routes), so that a server is
reachable through the proxy only."""
import select
import socket
import threading


class ConnectProxy:
    def __init__(self, routes=None):
        self.routes = dict(routes or {})  # "host:port" asked for -> (host, port) connected to
        self.targets = []
        self.lock = threading.Lock()
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self.open = []
        threading.Thread(target=self._accept, daemon=True).start()

    def tunnels_to(self, target):
        with self.lock:
            return self.targets.count(target)

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        self.open.append(conn)
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = conn.recv(4096)
            if not chunk:
                conn.close()
                return
            head += chunk
        request_line = head.split(b"\r\n", 1)[0].decode("latin-1")
        method, target, _ = (request_line.split(" ") + ["", ""])[:3]
        if method != "CONNECT":
            conn.sendall(b"HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            conn.close()
            return
        with self.lock:
            self.targets.append(target)
        host, _, port = target.rpartition(":")
        try:
            upstream = socket.create_connection(self.routes.get(target, (host, int(port))), timeout=10)
        except (OSError, ValueError):
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            conn.close()
            return
        upstream.settimeout(None)
        self.open.append(upstream)
        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self._pump(conn, upstream)

    @staticmethod
    def _pump(a, b):
        peers = {a: b, b: a}
        try:
            while True:
                readable, _, _ = select.select(list(peers), [], [])
                for s in readable:
                    data = s.recv(65536)
                    if not data:
                        return
                    peers[s].sendall(data)
        except OSError:
            pass
        finally:
            a.close()
            b.close()

    def close(self):
        self.sock.close()
        for s in self.open:
            try:
                s.close()
            except OSError:
                pass
