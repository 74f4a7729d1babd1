"""A home server behind a password prompt (HTTP Basic or Digest, as a reverse proxy asks): the page's
prompt, and the update check and download that answer the same server's prompt with what the user
gave there, for that origin only.

The fetch tests run release-probe (one release check as the update manager makes it) with a password
given for one origin; the window tests run the program, answer the web engine's own prompt with the
keyboard as a person does, and read what the server saw."""
import base64
import json
import os
import subprocess

import pytest

from harness import build_dir, free_port
from locked_server import LockedService
from publisher import KEYS, MANIFEST_PATH, sign

USER, PASSWORD = "ann", "correct horse 7"
PACKAGE = b"\x7fELF not really a program" * 100


def pubkey():
    with open(os.path.join(KEYS, "publisher.pub"), "rb") as f:
        return base64.b64encode(f.read()).decode()


def basic(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


def probe(manifest_url, password_for=None, password=PASSWORD):
    argv = [os.path.join(build_dir(), "e2e", "release-probe"), manifest_url, "1.4.0", "deb", pubkey()]
    given = None
    if password_for:
        argv += ["--password-for", password_for]
        given = f"{USER}\n{password}\n"
    done = subprocess.run(argv, input=given, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def locked_home(certificate, scheme="Basic", port=None, **kw):
    crt, key = certificate
    port = port or free_port()
    service = LockedService(port, USER, PASSWORD, scheme=scheme, certfile=crt, keyfile=key, probe=False, **kw)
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


@pytest.mark.parametrize("scheme", ["Basic", "Digest"])
def test_the_update_fetch_answers_its_own_origins_prompt_once_per_request(servers, scheme):
    home = servers(scheme)
    publish(home)
    assert probe(home.origin + MANIFEST_PATH, password_for=home.origin) == f"update 1.5.0 {len(PACKAGE)}"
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


@pytest.mark.parametrize("given", ["a wrong password", "no password"])
def test_a_refused_or_missing_password_ends_the_check_without_a_loop(servers, given):
    home = servers()
    publish(home)
    if given == "a wrong password":
        out = probe(home.origin + MANIFEST_PATH, password_for=home.origin, password="wrong")
        sent = [None, basic(USER, "wrong")]
    else:
        out = probe(home.origin + MANIFEST_PATH)
        sent = [None]
    assert out == "error: Could not fetch a valid release JSON from the remote"
    assert home.asked(MANIFEST_PATH) == [(header, False) for header in sent]
    assert home.asked("/releases/tavori.deb") == []
