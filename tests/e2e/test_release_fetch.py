"""The network side of an update over real HTTPS: the manifest request, the package download and
what each kind of answer (or silence) from the home server turns into.

Each test runs release-probe, which makes one release check the way the update manager does
(fetch_release, then download and verify) and prints "none", "update <version> <size>" or
"error: <text>".
"""
import base64
import json
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time

import pytest

from harness import Service, build_dir, free_port

MANIFEST = "/api/linux-app/latest.json"
PACKAGE = "/releases/Tavori_1.5.0_amd64.AppImage"
RUNNING = "1.4.9"


def probe(manifest_url, pubkey, kind="appimage", running=RUNNING, limits=(), timeout=60):
    path = os.path.join(build_dir(), "e2e", "release-probe")
    if not os.path.exists(path):
        raise RuntimeError(f"{path} is not built; build the release-probe target first")
    done = subprocess.run([path, manifest_url, running, kind, pubkey, *limits], capture_output=True, text=True,
                          timeout=timeout)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 1, done.stdout
    return lines[0]


class Publisher:
    """A minisign key pair made for this module, and signatures made with it."""

    def __init__(self, work):
        self.work = work
        self.secret = os.path.join(work, "publisher.key")
        public = os.path.join(work, "publisher.pub")
        subprocess.run(["minisign", "-G", "-W", "-p", public, "-s", self.secret], check=True, capture_output=True,
                       stdin=subprocess.DEVNULL, timeout=60)
        with open(public, "rb") as f:
            self.pubkey = base64.b64encode(f.read()).decode()

    def sign(self, data, comment):
        path = os.path.join(self.work, "package")
        with open(path, "wb") as f:
            f.write(data)
        subprocess.run(["minisign", "-S", "-s", self.secret, "-m", path, "-t", comment], check=True,
                       capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
        with open(path + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()


@pytest.fixture(scope="module")
def publisher():
    work = tempfile.mkdtemp(prefix="tavori-publisher-")
    yield Publisher(work)
    shutil.rmtree(work, ignore_errors=True)


@pytest.fixture
def home(trusted_certificate):
    """The demo home server over HTTPS on a free loopback port; .origin is its address."""
    crt, key = trusted_certificate
    port = free_port()
    service = Service(port, certfile=crt, keyfile=key, probe=False).start()
    service.origin = f"https://localhost:{port}"
    yield service
    service.stop()


PACKAGE_BYTES = os.urandom(300 * 1024 + 5)


def manifest(home, publisher, version="1.5.0", key="linux-x86_64", url=None, data=PACKAGE_BYTES):
    """A manifest for one package, signed for the version it announces."""
    comment = f"timestamp:1765699200\tversion:{version.lstrip('v')}"
    return {"version": version, "notes": "Faster sync", "pub_date": "2026-12-14T08:00:00Z",
            "platforms": {key: {"url": url or home.origin + PACKAGE, "signature": publisher.sign(data, comment)}}}


def serve(home, status=200, body=None, package=PACKAGE_BYTES, package_status=200):
    home.route(MANIFEST, body if isinstance(body, str) else json.dumps(body), status=status,
               content_type="application/json")
    home.route(PACKAGE, package, status=package_status, content_type="application/octet-stream")


@pytest.mark.parametrize("kind, key", [("appimage", "linux-x86_64-appimage"), ("deb", "linux-x86_64-deb"),
                                       ("deb", "linux-x86_64")])
def test_a_newer_release_is_fetched_downloaded_and_verified(home, publisher, kind, key):
    serve(home, body=manifest(home, publisher, version="v1.5.0", key=key))
    assert probe(home.origin + MANIFEST, publisher.pubkey, kind) == f"update 1.5.0 {len(PACKAGE_BYTES)}"
    # Exactly these headers: no cookies, no credentials, nothing else of the client's own.
    for path, accept in ((MANIFEST, "application/json"), (PACKAGE, "application/octet-stream")):
        (headers,) = home.headers(path)
        assert headers == {"Host": home.origin[len("https://"):], "User-Agent": f"tavori-updater/{RUNNING}",
                           "Accept": accept}


def redirect(home):
    home.route("/elsewhere.json", json.dumps({"version": "1.5.0", "url": "https://localhost/x", "signature": "s"}),
               content_type="application/json")
    home.route(MANIFEST, lambda count: (302, "text/plain", "", {"Location": "/elsewhere.json"}))


@pytest.mark.parametrize("setup, expected", [
    (lambda home, pub: serve(home, status=204, body=""), "none"),
    (lambda home, pub: serve(home, body=manifest(home, pub, version="1.4.9")), "none"),
    (lambda home, pub: serve(home, body=manifest(home, pub, version="1.5.0-beta.2")),
     f"update 1.5.0-beta.2 {len(PACKAGE_BYTES)}"),
    (lambda home, pub: serve(home, status=404, body="not found"),
     "error: Could not fetch a valid release JSON from the remote"),
    (lambda home, pub: redirect(home), "error: Could not fetch a valid release JSON from the remote"),
    (lambda home, pub: serve(home, body='{"version": "1.5.0", "platforms": {'),
     "error: [json.exception.parse_error.101] parse error at line 1, column 36: syntax error while parsing object "
     "key - unexpected end of input; expected string literal"),
    (lambda home, pub: serve(home, body=manifest(home, pub, key="linux-x86_64-deb")),
     'error: None of the fallback platforms `["linux-x86_64-appimage", "linux-x86_64"]` were found in the '
     "response `platforms` object"),
], ids=["204", "not-newer", "pre-release-above-running", "404", "redirect-not-followed", "malformed-json",
        "no-platform-key"])
def test_what_the_manifest_answer_means(home, publisher, setup, expected):
    setup(home, publisher)
    assert probe(home.origin + MANIFEST, publisher.pubkey) == expected
    assert "/elsewhere.json" not in home.requests
    assert (PACKAGE in home.requests) == expected.startswith("update")


@pytest.mark.parametrize("package, package_status, expected", [
    (PACKAGE_BYTES, 404, "error: `Download request failed with status: 404 Not Found`"),
    (PACKAGE_BYTES, 500, "error: `Download request failed with status: 500 Internal Server Error`"),
    (PACKAGE_BYTES[:-1] + b"\0", 200, "error: The signature verification failed"),
], ids=["404", "500", "tampered"])
def test_download_failures(home, publisher, package, package_status, expected):
    serve(home, body=manifest(home, publisher), package=package, package_status=package_status)
    assert probe(home.origin + MANIFEST, publisher.pubkey) == expected


class RawTls:
    """A TLS server on loopback that hands every connection, after the handshake, to answer(conn)."""

    def __init__(self, certificate, answer, handshake=True):
        crt, key = certificate
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(crt, key)
        self.answer = answer
        self.handshake = handshake
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.origin = f"https://localhost:{self.port}"
        self.held = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.held.append(conn)
            if not self.handshake:
                continue  # take the connection, say nothing
            try:
                tls = self.context.wrap_socket(conn, server_side=True)
                self.held.append(tls)
                request = b""
                while b"\r\n\r\n" not in request:
                    chunk = tls.recv(4096)
                    if not chunk:
                        break
                    request += chunk
                self.answer(tls)
            except (OSError, ssl.SSLError):
                pass

    def close(self):
        self.sock.close()
        for conn in self.held:
            try:
                conn.close()
            except OSError:
                pass


@pytest.fixture
def raw_tls(trusted_certificate):
    servers = []

    def start(answer, handshake=True):
        servers.append(RawTls(trusted_certificate, answer, handshake))
        return servers[-1]

    yield start
    for server in servers:
        server.close()


@pytest.mark.parametrize("status_line, shown", [
    ("HTTP/1.1 404 Not Found", "404 Not Found"),
    ("HTTP/1.1 503 Down For Maintenance", "503 Down For Maintenance"),  # the server's own phrase
    ("HTTP/1.1 410 ", "410 Gone"),  # none sent: the standard one
    ("HTTP/1.1 599 ", "599"),  # none sent and none known: the code alone
], ids=["standard", "own-phrase", "no-phrase", "unknown-code"])
def test_the_status_is_shown_with_its_reason_phrase(home, publisher, raw_tls, status_line, shown):
    server = raw_tls(lambda tls: tls.sendall(f"{status_line}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                                             .encode()))
    serve(home, body=manifest(home, publisher, url=server.origin + PACKAGE))
    assert probe(home.origin + MANIFEST, publisher.pubkey) == f"error: `Download request failed with status: {shown}`"


def test_certificates_are_checked(publisher, tmp_path):
    # A certificate that no CA in the system store vouches for.
    crt, key = tmp_path / "self.crt", tmp_path / "self.key"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", crt,
                    "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"],
                   check=True, capture_output=True, timeout=60)
    port = free_port()
    service = Service(port, certfile=str(crt), keyfile=str(key), probe=False).start()
    try:
        service.route(MANIFEST, json.dumps({"version": "1.5.0"}), content_type="application/json")
        out = probe(f"https://localhost:{port}{MANIFEST}", publisher.pubkey)
    finally:
        service.stop()
    assert out == "error: Unacceptable TLS certificate: signed by an unknown authority"


def test_no_server_is_the_clients_own_text(publisher):
    port = free_port()
    out = probe(f"https://localhost:{port}{MANIFEST}", publisher.pubkey)
    assert out == "error: Could not connect to localhost: Connection refused"


def stall_after_headers(tls):
    # Headers and the first part of a large body, then nothing more, the connection kept open.
    tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 100000000\r\n\r\n")
    tls.sendall(b"\0" * 65536)


def trickle(tls):
    # A byte every three seconds: never silent for long, yet far slower than a byte a second.
    tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 100\r\n\r\n")
    for _ in range(100):
        tls.sendall(b"\0")
        time.sleep(3)


# The product waits 30 seconds for a connection and gives up after 60 seconds without a byte; the
# probe shortens both so that the bound shows quickly.
@pytest.mark.parametrize("where, limits, expected", [
    ("accepts, no TLS handshake", ("--connect-timeout", "2"), "error: Could not connect to localhost within 2 seconds"),
    ("manifest request unanswered", ("--stall-limit", "2"),
     "error: The transfer stalled: less than one byte a second for 2 seconds"),
    ("package stalls mid-body", ("--stall-limit", "2"),
     "error: The transfer stalled: less than one byte a second for 2 seconds"),
    ("package trickles", ("--stall-limit", "4"),
     "error: The transfer stalled: less than one byte a second for 4 seconds"),
], ids=["connect", "manifest", "download", "trickle"])
def test_a_silent_server_does_not_hold_the_check(home, publisher, raw_tls, where, limits, expected):
    if where == "accepts, no TLS handshake":
        url = raw_tls(None, handshake=False).origin + MANIFEST
    elif where == "manifest request unanswered":
        url = raw_tls(lambda tls: None).origin + MANIFEST
    else:
        server = raw_tls(stall_after_headers if where == "package stalls mid-body" else trickle)
        serve(home, body=manifest(home, publisher, url=server.origin + PACKAGE))
        url = home.origin + MANIFEST
    assert probe(url, publisher.pubkey, limits=limits, timeout=30) == expected


def endless_chunks(tls, chunk=b"{\"pad\": \"" + b"x" * 65536):
    # A 200 answer whose chunked body goes on until the client hangs up, or 64 MiB at most, so that
    # a client without a bound still ends.
    tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n")
    for _ in range(1024):
        tls.sendall(b"%x\r\n%s\r\n" % (len(chunk), chunk))
    tls.sendall(b"0\r\n\r\n")


def announced(length):
    def answer(tls):
        tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: %d\r\n\r\n" % length)
        tls.sendall(b"\0" * 65536)
    return answer


# Runs a program and writes its exit status and its own peak memory (KiB) into the file named first.
# A child's peak counts the memory of the process it was forked from, and late in a long run the test
# process alone is larger than the bound: so a small process of its own starts the program.
PEAK_OF = """
import os, sys
pid = os.fork()
if pid == 0:
    os.execv(sys.argv[2], sys.argv[2:])
_, status, usage = os.wait4(pid, 0)
with open(sys.argv[1], "w") as f:
    f.write(f"{os.waitstatus_to_exitcode(status)} {usage.ru_maxrss}")
"""


@pytest.mark.parametrize("where, limits, expected", [
    ("manifest", (), "error: The update manifest is larger than 1 MiB"),
    ("package", ("--package-ceiling", "1048576"), "error: The package is larger than 1 MiB"),
    ("announced", ("--package-ceiling", "1048576", "--stall-limit", "5"),
     "error: The package is larger than 1 MiB (104857600 bytes announced)"),
], ids=["endless-manifest", "endless-package", "announced-over-the-ceiling"])
def test_an_endless_answer_is_refused_with_memory_flat(home, publisher, raw_tls, where, limits, expected):
    if where == "manifest":
        url = raw_tls(endless_chunks).origin + MANIFEST
    else:
        server = raw_tls(announced(100 * 1024 * 1024) if where == "announced" else
                         lambda tls: endless_chunks(tls, b"\0" * 65536))
        serve(home, body=manifest(home, publisher, url=server.origin + PACKAGE))
        url = home.origin + MANIFEST
    path = os.path.join(build_dir(), "e2e", "release-probe")
    # Output into files, whatever its size, so that the probe never waits for a reader.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile("r") as measured:
        subprocess.run(["/usr/bin/python3", "-c", PEAK_OF, measured.name, path, url, RUNNING, "appimage",
                        publisher.pubkey, *limits], stdout=out, stderr=err, check=True, timeout=120)
        code, peak = map(int, measured.read().split())
        out.seek(0)
        err.seek(0)
        lines = out.read().decode(errors="replace").splitlines()
        assert code == 0, err.read()
    assert [line[:200] for line in lines] == [expected]
    # The body stops at the bound: far below the 64 MiB the server would send.
    assert peak < 48 * 1024, f"peak {peak} KiB"
