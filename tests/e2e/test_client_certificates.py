"""A home server locked with mutual TLS: it lets in only a client that presents a certificate of a
private authority. The window shows the program's own page naming the host, with a button that opens
the desktop's file chooser (here a stand-in for the portal's); the certificate chosen there loads the
service, is remembered for that host (the file in the settings file, the password in the desktop's
keyring, a real gnome-keyring-daemon unlocked with a test password), and goes with the update check's
requests to the same host. A certificate the server refuses gets the page again."""
import json
import os
import shutil
import ssl
import subprocess
import tempfile
import time

import dbus
import pytest

from harness import HERE, HTTPS_PORT, Service, free_port, wait_until
from inspector import Inspector
from publisher import MANIFEST_PATH, Release, packaged_copy
from test_window_state import config_dir

ORIGIN = f"https://localhost:{HTTPS_PORT}"
HOST = f"localhost:{HTTPS_PORT}"
TITLE = "Tavori needs your certificate"
PROMPT = "^Certificate password$"
PASSWORD = "p12 pass; with spaces & signs"
KEYRING_PASSWORD = "test-keyring-password"
PACKAGE = "tavori_1.5.0_amd64.deb"


def openssl(*args, cwd=None):
    subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=60, cwd=cwd)


@pytest.fixture(scope="module")
def keys():
    """The client authority the server trusts, and the certificates a user may hold: alice's from
    it (as a PKCS#12 file with a password, and as a PEM certificate with its key beside it), and
    mallory's from another authority (PKCS#12 without a password)."""
    work = tempfile.mkdtemp(prefix="tavori-client-certs-")

    def path(name):
        return os.path.join(work, name)

    made = {}
    for ca in ("client-ca", "other-ca"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path(ca + ".key"), "-out",
                path(ca + ".crt"), "-days", "2", "-subj", f"/CN=Tavori e2e {ca}")
    for name, ca, password in (("alice", "client-ca", PASSWORD), ("mallory", "other-ca", "")):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", path(name + ".key"), "-out", path(name + ".csr"),
                "-subj", f"/CN={name}")
        openssl("x509", "-req", "-in", path(name + ".csr"), "-CA", path(ca + ".crt"), "-CAkey", path(ca + ".key"),
                "-CAcreateserial", "-out", path(name + ".crt"), "-days", "2")
        openssl("pkcs12", "-export", "-in", path(name + ".crt"), "-inkey", path(name + ".key"), "-out",
                path(name + ".p12"), "-passout", "pass:" + password)
        made[name] = {"p12": path(name + ".p12"), "crt": path(name + ".crt"), "key": path(name + ".key")}
    made["client-ca"] = path("client-ca.crt")
    yield made
    shutil.rmtree(work, ignore_errors=True)


@pytest.fixture
def home(trusted_certificate, keys):
    """The home server on the tests' HTTPS port, requiring a certificate from the client authority.
    .peers lists (path, the client certificate's common name) for every request that came in, and
    .refused counts the connections that the handshake turned away."""
    crt, key = trusted_certificate
    service = Service(HTTPS_PORT)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(crt, key)
    context.verify_mode = ssl.CERT_REQUIRED
    context.load_verify_locations(keys["client-ca"])
    # A client without an accepted certificate never gets past the handshake: no request of its
    # reaches the handler.
    service.server.tls = context
    service.peers = []
    handle = service._handle

    def handle_and_record(h, body):
        peer = h.connection.getpeercert() or {}
        names = dict(pair[0] for pair in peer.get("subject", ()))
        service.peers.append((h.path.split("?", 1)[0], names.get("commonName")))
        handle(h, body)

    service._handle = handle_and_record
    service.start()
    yield service, Release(service, ORIGIN)
    service.stop()


class ChooserPortal:
    """The stand-in file chooser portal (file_chooser_portal.py) on the test's bus."""

    def __init__(self, desktop):
        self.bus = dbus.bus.BusConnection(desktop.bus_address)
        desktop.spawn(["/usr/bin/python3", os.path.join(HERE, "file_chooser_portal.py")])
        wait_until(lambda: self.bus.name_has_owner("org.freedesktop.portal.Desktop"), timeout=20,
                   what="the stand-in portal")
        self.test = dbus.Interface(self.bus.get_object("org.freedesktop.portal.Desktop",
                                                       "/org/freedesktop/portal/desktop"),
                                   "org.tavori.test.FileChooserPortal")

    def choose(self, *paths):
        self.test.Choose(dbus.Array(paths, signature="s"))

    def calls(self):
        return json.loads(str(self.test.Calls()))


def start_keyring(desktop):
    """A real gnome-keyring-daemon on the test's bus, its login keyring made and unlocked with a test
    password, as a desktop session's is."""
    proc = desktop.spawn(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                         stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    proc.stdin.write(KEYRING_PASSWORD.encode())
    proc.stdin.close()
    bus = dbus.bus.BusConnection(desktop.bus_address)
    wait_until(lambda: bus.name_has_owner("org.freedesktop.secrets"), timeout=20, what="the keyring")
    service = bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets")
    # The login collection exists once the daemon has made it.
    wait_until(lambda: str(service.ReadAlias("default", dbus_interface="org.freedesktop.Secret.Service")) != "/",
               timeout=20, what="the login keyring")
    return proc


def start(desktop, launch, program, inspector_port):
    return launch(path=program, env=desktop.env(GTK_USE_PORTAL="1",
                                                WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{inspector_port}"))


def certificate_page(port):
    page = Inspector(port)
    wait_until(lambda: page.evaluate("document.title") == TITLE, timeout=30, interval=0.2, what="the certificate page")
    return page


def text(page, element_id):
    return page.evaluate(f"(document.getElementById({element_id!r}) || {{}}).textContent")


def type_password(desktop, password):
    """Types into the password dialog and presses Return; returns once that dialog has gone (another
    may take its place)."""
    [dialog] = wait_until(lambda: desktop.windows(name=PROMPT), timeout=30, what="the password dialog")
    desktop.run(["xdotool", "windowfocus", "--sync", str(dialog)])
    desktop.run(["xdotool", "type", "--delay", "20", password])
    desktop.run(["xdotool", "key", "Return"])
    wait_until(lambda: dialog not in desktop.windows(name=PROMPT), timeout=20, what="the password dialog to close")


def keyring_items(desktop, **attributes):
    """The keyring's unlocked items whose attributes include these."""
    bus = dbus.bus.BusConnection(desktop.bus_address)
    service = bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets")
    unlocked, locked = service.SearchItems(dbus.Dictionary(attributes, signature="ss"),
                                           dbus_interface="org.freedesktop.Secret.Service")
    return [str(item) for item in unlocked]


def settings(desktop):
    with open(os.path.join(config_dir(desktop), ".settings.json")) as f:
        return f.read()


def loads(service):
    return len(service.events("load"))


@pytest.fixture
def deb_copy(desktop, home):
    """A Debian copy of 1.4.0 and 1.5.0 published for it: its check downloads the package and keeps
    it, which shows both requests of an update."""
    service, release = home
    path = packaged_copy("1.4.0", "deb", os.path.join(desktop.tmp, "copy", "tavori"))
    release.publish("1.5.0", {"linux-x86_64-deb": (PACKAGE, os.urandom(4096))})
    return path


@pytest.mark.parametrize("keyring", [
    pytest.param(True, id="keyring"),
    pytest.param(False, id="no-secret-service", marks=pytest.mark.bare_bus),
])
def test_the_chosen_certificate_opens_the_page_and_the_update_check_and_is_remembered(
        desktop, launch, home, keys, deb_copy, keyring):
    service, release = home
    if keyring:
        start_keyring(desktop)
    portal = ChooserPortal(desktop)
    port = free_port()
    app = start(desktop, launch, deb_copy, port)
    page = certificate_page(port)
    try:
        assert text(page, "host") == HOST
        assert page.evaluate("!!document.getElementById('choose') && !!document.getElementById('retry')")
        # The engine's connection went without a certificate, so the server let nothing through.
        assert service.peers == []
        assert service.refused >= 1
        # No retry by itself (a reconnecting note would try every 5 seconds): a short wait only to show
        # that nothing more reaches the server until a button is pressed.
        refused = service.refused
        time.sleep(6)
        assert service.refused == refused
        portal.choose(keys["alice"]["p12"])
        page.evaluate("document.getElementById('choose').click(), 0", user_gesture=True)
        # A wrong password asks again; the right one opens the file.
        type_password(desktop, "wrong")
        type_password(desktop, PASSWORD)
    finally:
        page.close()
    service.wait_report(lambda r: r.get("event") == "load", timeout=30)
    if keyring:
        schema = "org.tavori.planner.desktopapp.ClientCertificate"
        assert len(keyring_items(desktop, **{"xdg:schema": schema, "host": HOST, "file": keys["alice"]["p12"]})) == 1
    [call] = portal.calls()
    assert HOST in call["title"]
    assert call["options"].get("multiple") is True
    assert call["parent_window"].startswith("x11:")
    assert ("/", "alice") in service.peers

    remembered = json.loads(settings(desktop))
    assert remembered["client_certificates"] == {HOST: {"file": keys["alice"]["p12"]}}
    assert PASSWORD not in settings(desktop)

    answer = service.run_js("return await window.__TAVORI__.invoke('check_for_updates');", timeout=60)
    assert answer["ready"] == "1.5.0"
    assert (MANIFEST_PATH, "alice") in service.peers
    assert (f"/releases/{PACKAGE}", "alice") in service.peers
    stderr = app.stderr()
    assert PASSWORD not in stderr
    assert ("Couldn't keep the certificate's password in the Secret Service" in stderr) != keyring

    # Again after a restart: the same file; its password from the keyring, else asked once more.
    app.kill()
    before = loads(service)
    app = start(desktop, launch, deb_copy, free_port())
    if not keyring:
        type_password(desktop, PASSWORD)
    try:
        wait_until(lambda: loads(service) > before, timeout=60, what="the page after the restart")
    except TimeoutError:
        raise AssertionError(f"no page after the restart; password prompts: {desktop.windows(name=PROMPT)}, "
                             f"standard error: {app.stderr()!r}") from None
    if keyring:
        assert desktop.windows(name=PROMPT) == []
    assert len(portal.calls()) == 1
    assert PASSWORD not in app.stderr()


def test_a_refused_certificate_gets_the_page_again_and_another_can_be_chosen(desktop, launch, home, keys, deb_copy):
    service, release = home
    portal = ChooserPortal(desktop)
    port = free_port()
    app = start(desktop, launch, deb_copy, port)
    page = certificate_page(port)
    try:
        # Mallory's certificate opens without a password, and the server refuses it.
        portal.choose(keys["mallory"]["p12"])
        page.evaluate("window.__before = 1, document.getElementById('choose').click(), 0", user_gesture=True)
        wait_until(lambda: page.evaluate("window.__before === undefined && document.title") == TITLE,
                   timeout=30, interval=0.2, what="the certificate page again")
        assert text(page, "host") == HOST
        assert text(page, "file") == "mallory.p12"
        assert "refused" in text(page, "reason")
        assert service.peers == []
        # Shown once, and not tried again by itself: a short wait only to show that nothing more
        # reaches the server, and no password is asked for a file that has none.
        refused = service.refused
        time.sleep(6)
        assert service.refused == refused
        assert desktop.windows(name=PROMPT) == []
        # "Try again" presents the same certificate once more, and gets the same page.
        page.evaluate("window.__again = 1, document.getElementById('retry').click(), 0")
        wait_until(lambda: page.evaluate("window.__again === undefined && document.title") == TITLE,
                   timeout=30, interval=0.2, what="the certificate page after trying again")
        assert text(page, "file") == "mallory.p12"
        assert 1 <= service.refused - refused <= 2  # one load; the engine may open a connection early
        assert service.peers == []

        # A PEM certificate and its key, chosen together.
        portal.choose(keys["alice"]["key"], keys["alice"]["crt"])
        page.evaluate("document.getElementById('choose').click(), 0", user_gesture=True)
    finally:
        page.close()
    service.wait_report(lambda r: r.get("event") == "load", timeout=30)
    assert ("/", "alice") in service.peers
    assert json.loads(settings(desktop))["client_certificates"] == {
        HOST: {"file": keys["alice"]["crt"], "key": keys["alice"]["key"]}}
    assert "The server localhost:%d refused the certificate %s" % (HTTPS_PORT, keys["mallory"]["p12"]) in app.stderr()


def test_the_choose_button_opens_nothing_without_a_person(desktop, launch, home, keys, deb_copy):
    """The chooser opens for a press of the button, and not for a script or a page that loads the
    button's address."""
    service, release = home
    portal = ChooserPortal(desktop)
    port = free_port()
    start(desktop, launch, deb_copy, port)
    page = certificate_page(port)
    try:
        page.evaluate("document.getElementById('choose').click(), 0")
        page.evaluate("location.href = 'tavori://localhost/choose-certificate', 0")
        # Showing that nothing opens: the chooser would have been asked for within this time.
        time.sleep(3)
        assert portal.calls() == []
        assert page.evaluate("document.title") == TITLE
    finally:
        page.close()
