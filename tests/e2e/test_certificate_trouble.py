"""A service certificate that the system does not trust is never accepted: the window shows the
program's own page with what is wrong, the certificate's fingerprint and issuer, and how to trust a
private authority; it reaches the server again only when the user presses "Try again"."""
import os
import select
import socket
import ssl
import subprocess
import tempfile
import threading
import time

import pytest

from harness import HTTPS_PORT, wait_until
from inspector import Inspector

TITLE = "Tavori can't verify the service"


def openssl(*args, cwd=None):
    return subprocess.run(["openssl", *args], check=True, capture_output=True, text=True, timeout=60, cwd=cwd).stdout


@pytest.fixture(scope="module")
def certificates():
    """name -> (certificate, key, SHA-256 fingerprint as openssl shows it)."""
    work = tempfile.mkdtemp(prefix="tavori-certs-")
    made = {}

    def request(name, host):
        key, csr = os.path.join(work, name + ".key"), os.path.join(work, name + ".csr")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                "-subj", f"/O=Tavori e2e {name}/CN={host}", "-addext", f"subjectAltName=DNS:{host}")
        return key, csr

    def done(name, key, crt):
        line = openssl("x509", "-in", crt, "-noout", "-fingerprint", "-sha256").strip()
        made[name] = (crt, key, line.split("=", 1)[1])

    for name, host in (("self-signed", "localhost"), ("wrong-host", "elsewhere.example")):
        key, csr = request(name, host)
        crt = os.path.join(work, name + ".crt")
        openssl("x509", "-req", "-in", csr, "-key", key, "-out", crt, "-days", "2", "-copy_extensions", "copy")
        done(name, key, crt)
    # A certificate that ran out in 2020, signed by itself: openssl's small CA keeps any dates.
    with open(os.path.join(work, "ca.cnf"), "w") as f:
        f.write("[ca]\ndefault_ca=d\n[d]\ndatabase=index.txt\nnew_certs_dir=.\nserial=serial\ndefault_md=sha256\n"
                "policy=p\ncopy_extensions=copy\n[p]\norganizationName=optional\ncommonName=supplied\n")
    open(os.path.join(work, "index.txt"), "w").close()
    with open(os.path.join(work, "serial"), "w") as f:
        f.write("01\n")
    key, csr = request("expired", "localhost")
    crt = os.path.join(work, "expired.crt")
    openssl("ca", "-batch", "-config", "ca.cnf", "-selfsign", "-keyfile", key, "-in", csr, "-out", crt,
            "-startdate", "20200101000000Z", "-enddate", "20200102000000Z", cwd=work)
    done("expired", key, crt)
    yield made
    subprocess.run(["rm", "-rf", work])


class TlsServer:
    """Listens on the HTTPS port of both loopback addresses and counts TLS handshake attempts (a
    connection whose client sent anything); every handshake is refused by the client itself."""

    def __init__(self, crt, key):
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ctx.load_cert_chain(crt, key)
        self.socks = [socket.create_server(("127.0.0.1", HTTPS_PORT))]
        try:
            self.socks.append(socket.create_server(("::1", HTTPS_PORT), family=socket.AF_INET6))
        except OSError:
            pass  # no IPv6 loopback here
        self.attempts = 0
        self.stopped = False
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while not self.stopped:
            ready, _, _ = select.select(self.socks, [], [], 0.2)
            for s in ready:
                conn, _ = s.accept()
                threading.Thread(target=self._handshake, args=(conn,), daemon=True).start()

    def _handshake(self, conn):
        conn.settimeout(10)
        try:
            if conn.recv(1, socket.MSG_PEEK):
                self.attempts += 1
                self.ctx.wrap_socket(conn, server_side=True).close()
        except (OSError, ssl.SSLError):
            pass
        finally:
            conn.close()

    def stop(self):
        self.stopped = True
        time.sleep(0.3)
        for s in self.socks:
            s.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def text(page, element_id):
    return page.evaluate(f"(document.getElementById({element_id!r}) || {{}}).textContent")


@pytest.mark.parametrize("kind, problem", [
    ("self-signed", "not issued by a certificate authority that this computer trusts"),
    ("expired", "It has expired."),
    ("wrong-host", "It was issued for a different host name."),
])
def test_a_rejected_certificate_shows_what_is_wrong_and_is_tried_again_only_on_request(
        desktop, launch, certificates, kind, problem):
    crt, key, fingerprint = certificates[kind]
    server = TlsServer(crt, key)
    port = free_port()
    try:
        app = launch("https", env=desktop.env(WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{port}"))
        app.window()
        page = Inspector(port)
        try:
            wait_until(lambda: page.evaluate("document.title") == TITLE, timeout=30, interval=0.2,
                       what="the certificate page")
            # The program's stand-in holds no right of the service's page.
            assert page.settle("window.__TAVORI__.invoke('update_status')") == \
                ("error", "Command update_status not allowed by ACL")
            assert text(page, "host") == f"localhost:{HTTPS_PORT}"
            assert text(page, "fingerprint") == fingerprint
            assert f"Tavori e2e {kind}" in text(page, "issuer")
            assert problem in text(page, "problems")
            body = page.evaluate("document.body.innerText")
            for needle in ("/usr/local/share/ca-certificates/", "update-ca-certificates",
                           "/etc/pki/ca-trust/source/anchors/", "update-ca-trust"):
                assert needle in body
            # A load may cost the engine two connections: its own early connection to the address
            # and the load's (measured alike with the engine's own error page). After that the page
            # stays and nothing reaches the server again by itself.
            first = server.attempts
            assert first in (1, 2)
            time.sleep(5)
            assert server.attempts == first
            page.evaluate("window.__before = 1, document.getElementById('retry').click(), 0")
            wait_until(lambda: server.attempts > first, timeout=20, what="the second try")
            wait_until(lambda: page.evaluate("window.__before === undefined && document.title") == TITLE,
                       timeout=30, interval=0.2, what="the certificate page again")
            assert text(page, "fingerprint") == fingerprint
            second = server.attempts
            assert second - first in (1, 2)  # one press, one load, and no more
            time.sleep(5)
            assert server.attempts == second
        finally:
            page.close()
        assert app.alive()
    finally:
        server.stop()
