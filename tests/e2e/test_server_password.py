"""A home server behind a password prompt (HTTP Basic or Digest, as a reverse proxy asks): the page's
prompt, and the update check and download that answer the same server's prompt with what the user
gave there, for that origin only.

The fetch tests run release-probe (one release check as the update manager makes it) with a password
given for one origin; the window tests run the program, answer the web engine's own prompt with the
keyboard as a person does, and read what the server saw."""
import base64
import json
import os
import shutil
import subprocess
import time

import pytest

from harness import HTTPS_PORT, PageError, build_dir, free_port, pixel, skip_for_machine, wait_until
from locked_server import LockedService
from publisher import KEYS, MANIFEST_PATH, Release, packaged_copy, sign

USER, PASSWORD = "ann", "correct horse 7"
PACKAGE = b"\x7fELF not really a program" * 100


def pubkey():
    with open(os.path.join(KEYS, "publisher.pub"), "rb") as f:
        return base64.b64encode(f.read()).decode()


def basic(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


def probe(manifest_url, password_for=None, password=PASSWORD, later=False):
    """later: the password is handed over from the loop after the request asked, as one the desktop's
    store had to look for, rather than within the call."""
    argv = [os.path.join(build_dir(), "e2e", "release-probe"), manifest_url, "1.4.0", "deb", pubkey()]
    given = None
    if password_for:
        argv += ["--password-for", password_for] + (["--password-later"] if later else [])
        given = f"{USER}\n{password}\n"
    done = subprocess.run(argv, input=given, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def locked_home(certificate, scheme="Basic", port=None, probe=False, **kw):
    crt, key = certificate
    port = port or free_port()
    service = LockedService(port, USER, PASSWORD, scheme=scheme, certfile=crt, keyfile=key, probe=probe, **kw)
    service.origin = f"https://localhost:{port}"
    return service.start()


def publish(service, package_origin=None):
    """1.5.0 on the service, its package at package_origin (the service's own by default)."""
    service.route("/releases/tavori.deb", PACKAGE, content_type="application/octet-stream")
    manifest = {"version": "1.5.0", "platforms": {"linux-x86_64": {
        "url": (package_origin or service.origin) + "/releases/tavori.deb",
        "signature": sign(PACKAGE, "version:1.5.0")}}}
    service.route(MANIFEST_PATH, json.dumps(manifest), content_type="application/json")


@pytest.fixture
def servers(trusted_certificate):
    started = []

    def start(*args, **kw):
        service = locked_home(trusted_certificate, *args, **kw)
        started.append(service)
        return service
    yield start
    for service in started:
        service.stop()


@pytest.mark.parametrize("later", [False, True], ids=["at once", "later"])
@pytest.mark.parametrize("scheme", ["Basic", "Digest"])
def test_the_update_fetch_answers_its_own_origins_prompt_once_per_request(servers, scheme, later):
    home = servers(scheme)
    publish(home)
    assert probe(home.origin + MANIFEST_PATH, password_for=home.origin, later=later) == f"update 1.5.0 {len(PACKAGE)}"
    for path in (MANIFEST_PATH, "/releases/tavori.deb"):
        asked = home.asked(path)
        # First as any request goes, with nothing: a server that asks for nothing sees no difference.
        assert [let_in for _, let_in in asked] == [False, True], path
        assert asked[0][0] is None
        if scheme == "Basic":
            assert asked[1][0] == basic(USER, PASSWORD)
        else:
            assert asked[1][0].startswith(f'Digest username="{USER}"') and PASSWORD not in asked[1][0]


def test_a_server_that_asks_for_nothing_gets_no_password(servers):
    home = servers(locked=lambda path: False)
    publish(home)
    assert probe(home.origin + MANIFEST_PATH, password_for=home.origin) == f"update 1.5.0 {len(PACKAGE)}"
    assert {header for _, header, _ in home.seen} == {None}


@pytest.mark.parametrize("elsewhere", ["package on another port", "manifest redirected to another port"])
def test_the_password_never_reaches_another_origin(servers, elsewhere):
    home, other = servers(), servers()
    if elsewhere == "package on another port":
        publish(home, package_origin=other.origin)
        publish(other)
        expected = "error: `Download request failed with status: 401 Unauthorized`"
    else:
        home.route(MANIFEST_PATH, "", status=302, headers={"Location": other.origin + MANIFEST_PATH})
        publish(other)
        expected = "error: Could not fetch a valid release JSON from the remote"
    assert probe(home.origin + MANIFEST_PATH, password_for=home.origin) == expected
    assert [header for _, header, _ in other.seen if header] == []
    assert home.asked(MANIFEST_PATH)[-1] == (basic(USER, PASSWORD), True)


@pytest.mark.parametrize("given", ["a wrong password", "a wrong password later", "no password"])
def test_a_refused_or_missing_password_ends_the_check_without_a_loop(servers, given):
    home = servers()
    publish(home)
    if given.startswith("a wrong password"):
        out = probe(home.origin + MANIFEST_PATH, password_for=home.origin, password="wrong", later=given.endswith("later"))
        sent = [None, basic(USER, "wrong")]
    else:
        out = probe(home.origin + MANIFEST_PATH)
        sent = [None]
    assert out == "error: Could not fetch a valid release JSON from the remote"
    assert home.asked(MANIFEST_PATH) == [(header, False) for header in sent]
    assert home.asked("/releases/tavori.deb") == []


# The window ----------------------------------------------------------------------------------------

ORIGIN = f"https://localhost:{HTTPS_PORT}"
DEB_PACKAGE = b"!<arch>\ndebian-binary   1733000000  0     0     100644  4         `\n2.0\n" + b"\0" * 64


@pytest.fixture
def home(trusted_certificate):
    """The planner on the tests' HTTPS home server, locked (Basic; a test may change .scheme and
    .locked), with 1.5.0 published for a .deb copy of 1.4.0."""
    service = locked_home(trusted_certificate, port=HTTPS_PORT, probe=True)
    quiet = service.planner().replace("params.get('remind') || 5", "params.get('remind') || 0")
    service.route("/", quiet)
    Release(service, ORIGIN).publish("1.5.0", {"linux-x86_64": ("tavori_1.5.0_amd64.deb", DEB_PACKAGE)})
    yield service
    service.stop()


@pytest.fixture
def deb_copy(desktop):
    return packaged_copy("1.4.0", "deb", os.path.join(desktop.tmp, "usr", "bin", "tavori"))


def prompt_shown(desktop, window):
    """Whether the engine's password dialog is up: it dims the whole page behind it, so the view's
    corner turns from the blank page's white to grey."""
    colour = pixel(desktop, window, 20, 20)
    values = [int(v) for v in colour[colour.index("(") + 1:colour.index(")")].split(",")[:3]]
    return all(90 <= v <= 160 for v in values) and max(values) - min(values) < 12


def answer_prompt(desktop, app, user, password, remember=False):
    """Types into the engine's dialog as a person does: user name, Tab, password, (Tab, Space to tick
    "Remember password"), Return. The dialog opens with the keyboard in the user-name field."""
    window = app.window()
    wait_until(lambda: prompt_shown(desktop, window), timeout=30, what="the password dialog")
    for text in (user, password):
        desktop.key("ctrl+a", window=None)
        desktop.run(["xdotool", "type", "--delay", "15", text])
        desktop.key("Tab")
    if remember:
        desktop.key("space")
    desktop.key("Return")


def check_for_updates(home, after_restart=False):
    code = "return await window.__TAVORI__.invoke('check_for_updates');"
    if not after_restart:
        return home.run_js(code, timeout=30)

    # The page of the copy that ended may still have taken the job as it went (its connection's end
    # is not seen through TLS at once): the question is asked again until the new page answers.
    def ask():
        try:
            return home.run_js(code, timeout=5)
        except TimeoutError:
            return None
    return wait_until(ask, timeout=60, what="an answer from the new copy's page")


def files_holding(root, secrets):
    """Files under root whose bytes hold any of the secrets."""
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError:
                continue
            if any(secret.encode() in data for secret in secrets):
                found.append(path)
    return found


@pytest.mark.parametrize("scheme", ["Basic", "Digest"])
def test_the_page_asks_and_the_update_check_answers_with_what_the_user_typed(desktop, launch, home, deb_copy, scheme):
    home.scheme = scheme
    app = launch(path=deb_copy)
    home.wait_seen(lambda path, header, let_in: path == "/" and not let_in, what="the locked start page")
    answer_prompt(desktop, app, USER, PASSWORD)
    home.wait_report(lambda r: r.get("event") == "load")

    status = check_for_updates(home)
    assert (status["ready"], status["finish"]) == ("1.5.0", "install")
    for path in (MANIFEST_PATH, "/releases/tavori_1.5.0_amd64.deb"):
        asked = home.asked(path)
        assert [let_in for _, let_in in asked] == [False, True], (path, asked)
        assert asked[0][0] is None
    sent = home.asked(MANIFEST_PATH)[1][0]
    assert sent == basic(USER, PASSWORD) if scheme == "Basic" else sent.startswith(f'Digest username="{USER}"')
    # Not on standard error, not in a file of the program's or of the engine's.
    assert PASSWORD not in app.stderr() and basic(USER, PASSWORD) not in app.stderr()
    assert files_holding(desktop.home, [PASSWORD, basic(USER, PASSWORD).split()[1]]) == []


def test_a_package_on_another_origin_never_sees_the_password(desktop, launch, home, deb_copy, servers):
    other = servers()  # the same host on another port, locked with the same password
    publish(other)
    home.route(MANIFEST_PATH, json.dumps({"version": "1.5.0", "platforms": {"linux-x86_64": {
        "url": other.origin + "/releases/tavori.deb", "signature": sign(PACKAGE, "version:1.5.0")}}}),
        content_type="application/json")
    app = launch(path=deb_copy)
    answer_prompt(desktop, app, USER, PASSWORD)
    home.wait_report(lambda r: r.get("event") == "load")
    with pytest.raises(PageError, match="not on the home server"):
        check_for_updates(home)
    assert home.asked(MANIFEST_PATH)[-1] == (basic(USER, PASSWORD), True)
    assert other.seen == []


def test_a_wrong_password_keeps_the_page_locked_and_asks_again_without_a_loop(desktop, launch, home, deb_copy):
    app = launch(path=deb_copy)
    answer_prompt(desktop, app, USER, "wrong")
    home.wait_seen(lambda path, header, let_in: path == "/" and header == basic(USER, "wrong"), what="the wrong try")
    # A while with nothing more: the wrong password is not sent again, and the page does not load.
    time.sleep(3)
    assert home.asked("/") == [(None, False), (basic(USER, "wrong"), False)]
    assert home.events("load") == []
    assert home.asked(MANIFEST_PATH) == []

    # The engine's dialog is back for a second try, and the right password lets the page in.
    answer_prompt(desktop, app, USER, PASSWORD)
    home.wait_report(lambda r: r.get("event") == "load")
    assert home.asked("/")[-1] == (basic(USER, PASSWORD), True)


# Remembered across a restart, in a real Secret Service -------------------------------------------

KEYRING_PASSWORD = b"test keyring password"

LIST_SECRETS = """
import json, gi
gi.require_version("Secret", "1")
from gi.repository import Secret
service = Secret.Service.get_sync(Secret.ServiceFlags.LOAD_COLLECTIONS, None)
items = []
for collection in service.get_collections():
    collection.load_items_sync(None)
    items += [dict(item.get_attributes(), label=item.get_label()) for item in collection.get_items()]
print(json.dumps(items))
"""


@pytest.fixture
def keyring(desktop):
    """GNOME's keyring daemon as the desktop's Secret Service on the test's bus, its login keyring
    made and unlocked with a test password, as a login does; .items() lists what it keeps (without
    the secrets)."""
    if not shutil.which("gnome-keyring-daemon"):
        skip_for_machine("gnome-keyring-daemon is not installed (Debian's gnome-keyring)")
    daemon = desktop.spawn(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                           stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    daemon.stdin.write(KEYRING_PASSWORD)
    daemon.stdin.close()

    def default_collection():
        r = desktop.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                         "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.ReadAlias",
                         "default"])
        return r.returncode == 0 and "/collection/login" in r.stdout
    # Asked only once the daemon owns the name: an earlier call would have the bus start another.
    wait_until(lambda: desktop.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                    "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                                    "org.freedesktop.secrets"]).stdout.strip() == "(true,)",
               timeout=30, what="the keyring daemon on the bus")
    wait_until(default_collection, timeout=30, what="the unlocked login keyring")

    class Keyring:
        @staticmethod
        def items():
            r = desktop.run(["/usr/bin/python3", "-c", LIST_SECRETS])
            assert r.returncode == 0, r.stderr
            return json.loads(r.stdout)
    return Keyring()


def test_a_remembered_password_lets_the_page_and_the_update_check_in_after_a_restart(
        desktop, launch, home, deb_copy, keyring):
    app = launch(path=deb_copy)
    answer_prompt(desktop, app, USER, PASSWORD, remember=True)
    home.wait_report(lambda r: r.get("event") == "load")
    # "Remember password" is the engine's: it keeps the password in the Secret Service, as an item of
    # the network-password schema for this server, port, scheme and realm.
    kept = wait_until(lambda: [i for i in keyring.items() if i.get("server") == "localhost"], timeout=20,
                      what="the remembered password in the keyring")
    assert [{k: i.get(k) for k in ("xdg:schema", "server", "port", "protocol", "domain", "user")} for i in kept] == [
        {"xdg:schema": "org.gnome.keyring.NetworkPassword", "server": "localhost", "port": str(HTTPS_PORT),
         "protocol": "https", "domain": "Home", "user": USER}]
    app.kill()

    # Restarted with the page open and the updates locked: the check finds the password in the
    # Secret Service by itself, since nothing was typed in this run.
    home.locked = lambda path: path == MANIFEST_PATH or path.startswith("/releases/")
    loads, seen = len(home.events("load")), len(home.seen)
    app = launch(path=deb_copy)
    wait_until(lambda: len(home.events("load")) > loads, timeout=30, what="the page of the second run")
    status = check_for_updates(home, after_restart=True)
    assert status["ready"] == "1.5.0"
    assert [(h, ok) for p, h, ok in home.seen[seen:] if p == MANIFEST_PATH] == [(None, False),
                                                                               (basic(USER, PASSWORD), True)]
    app.kill()

    # Restarted with the page locked too: the remembered password answers the prompt, and the
    # window shows the page without anyone at the keyboard (a copy started hidden at login).
    home.locked = lambda path: True
    loads, seen = len(home.events("load")), len(home.seen)
    app = launch(path=deb_copy)
    wait_until(lambda: len(home.events("load")) > loads, timeout=30, what="the page of the third run")
    assert [(h, ok) for p, h, ok in home.seen[seen:] if p == "/"][:2] == [(None, False), (basic(USER, PASSWORD), True)]
    assert files_holding(desktop.home, [PASSWORD, basic(USER, PASSWORD).split()[1]]) == []


# A Secret Service that does not answer ---------------------------------------------------------

@pytest.fixture
def silent_store(desktop):
    """A Secret Service on the test's bus that holds every call unanswered (silent_secret_service.py);
    .calls() lists the calls it took, .send("fail") answers them (and later ones) with an error."""
    out_path = os.path.join(desktop.tmp, "silent-secrets.txt")
    with open(out_path, "w") as out:
        proc = desktop.spawn(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "silent_secret_service.py"),
                              desktop.bus_address], stdin=subprocess.PIPE, stdout=out, text=True)

    class Store:
        @staticmethod
        def calls():
            with open(out_path) as f:
                return [line.strip() for line in f][1:]

        @staticmethod
        def send(line):
            proc.stdin.write(line + "\n")
            proc.stdin.flush()
    wait_until(lambda: os.path.getsize(out_path) > 0, timeout=20, what="the silent Secret Service")
    return Store()


START_CHECK = """
window.__TAVORI__.invoke('check_for_updates').then(
  (status) => navigator.sendBeacon('/report', JSON.stringify({ event: 'checked', status })),
  (error) => navigator.sendBeacon('/report', JSON.stringify({ event: 'check failed', error: String(error) })));
return true;"""


def test_a_hung_secret_service_keeps_the_update_check_waiting_and_the_window_answering(
        desktop, launch, home, deb_copy, silent_store):
    # The page lets anyone in; the updates ask for a password, which nobody typed in this run.
    home.locked = lambda path: path == MANIFEST_PATH or path.startswith("/releases/")
    app = launch(path=deb_copy)
    home.wait_report(lambda r: r.get("event") == "load")
    home.run_js(START_CHECK)
    wait_until(lambda: silent_store.calls(), timeout=30, what="the program's first call to the Secret Service")

    # While the store holds that call (for up to D-Bus's 25 s, and as many again for the next one),
    # the program answers: a second launch hands over to it.
    assert launch(path=deb_copy).wait(timeout=20) == 0
    assert home.events("checked") == home.events("check failed") == []
    assert home.asked(MANIFEST_PATH) == [(None, False)]

    # The store cannot help: the check ends as it does without a password, having sent none.
    silent_store.send("fail")
    failed = home.wait_report(lambda r: r.get("event") in ("checked", "check failed"), timeout=30)
    assert failed["event"] == "check failed", failed
    assert "Could not fetch a valid release JSON from the remote" in failed["error"]
    assert home.asked(MANIFEST_PATH) == [(None, False)]

    # Quitting while a check waits for the store ends the program as any quit does.
    silent_store.send("hold")
    held = len(silent_store.calls())
    home.run_js(START_CHECK)
    wait_until(lambda: len(silent_store.calls()) > held, timeout=30, what="the second check's call to the store")
    app.kill()
    assert (app.proc.returncode, app.ended_by_force) == (0, False)
    assert "Couldn't update Tavori" not in app.stderr()
