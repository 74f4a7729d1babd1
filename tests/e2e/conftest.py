import fcntl
import os
import shutil
import subprocess
import tempfile

import pytest

from harness import HTTP_PORT, MACHINE_SKIP, App, Desktop, Service, program


FLATPAK_INFO = "/.flatpak-info"


@pytest.fixture(autouse=True)
def no_flatpak_marker_left_behind():
    """The web engine takes a /.flatpak-info at the root of the file system for proof that it runs inside
    Flatpak, and then skips its own sandbox in every later program. Run as root, a page sandbox that
    went wrong could leave one there; a test that does fails, and the marker goes, so that the tests
    after it still see this machine as it is."""
    existed = os.path.exists(FLATPAK_INFO)
    yield
    if not existed and os.path.exists(FLATPAK_INFO):
        os.remove(FLATPAK_INFO)
        pytest.fail(f"{FLATPAK_INFO} was left at the root of the file system")


@pytest.fixture
def desktop(request):
    tmp = tempfile.mkdtemp(prefix="tavori-e2e-")
    d = Desktop(tmp, window_manager=bool(request.node.get_closest_marker("window_manager")),
                bare_bus=bool(request.node.get_closest_marker("bare_bus")))
    yield d
    d.close()
    if request.node.rep_call.passed if hasattr(request.node, "rep_call") else True:
        shutil.rmtree(tmp, ignore_errors=True)


@pytest.fixture
def service():
    s = Service(HTTP_PORT).start()
    yield s
    s.stop()


@pytest.fixture
def notifications(desktop):
    """python-dbusmock's notification daemon on the test's bus; .calls() lists the Notify calls."""
    from notification_server import NotificationServer
    server = NotificationServer(desktop).start()
    yield server
    if server.proc.poll() is None:
        server.proc.terminate()


@pytest.fixture(scope="session")
def trusted_certificate():
    """A throwaway CA in the system store and a certificate for localhost (and 127.0.0.1) signed by
    it: (certificate file, key file). Made once per test session and removed at its end."""
    work = tempfile.mkdtemp(prefix="tavori-ca-")
    ca_key, ca_crt = os.path.join(work, "ca.key"), os.path.join(work, "ca.crt")
    key, csr, crt = (os.path.join(work, n) for n in ("localhost.key", "localhost.csr", "localhost.crt"))
    ext = os.path.join(work, "ext.cnf")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=60)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_crt, "-days", "2",
            "-subj", "/CN=Tavori test CA")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
    openssl("x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial", "-out", crt,
            "-days", "2", "-extfile", ext)
    installed = f"/usr/local/share/ca-certificates/tavori-e2e-{os.getpid()}.crt"
    shutil.copy(ca_crt, installed)
    update_trust_store()
    try:
        yield crt, key
    finally:
        os.remove(installed)
        update_trust_store("--fresh", check=False)
        shutil.rmtree(work, ignore_errors=True)


def update_trust_store(*args, check=True):
    """update-ca-certificates, one at a time on the machine: it appends the bundle to one fixed
    temporary file before moving it into place, so two test sessions on one machine that update the
    store at once leave a bundle with only part of the certificates (most of the system's CAs went
    missing in tries), which every program on the machine then trusts by, the tests' own too."""
    with open(os.path.join(tempfile.gettempdir(), "tavori-e2e-trust-store.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        subprocess.run(["update-ca-certificates", *args], check=check, capture_output=True, timeout=120)


@pytest.fixture
def tray_host(desktop):
    """A status-notifier watcher on the test's bus, as a desktop's tray; .item(pid) finds the icon."""
    from tray_host import TrayHost
    return TrayHost(desktop)


@pytest.fixture
def launch(desktop):
    """launch(variant="http", args=(), env=None) -> App; every app is ended after the test."""
    apps = []

    def start(variant="http", args=(), env=None, path=None, cwd=None):
        app = App(desktop, path or program(variant), args=args, env=env, cwd=cwd)
        apps.append(app)
        return app

    yield start
    # Every program ends by the quit path; the sanitized run fails a test whose program reported a
    # fault of its own on the way.
    findings = []
    for app in apps:
        app.kill()
        findings += [f"{app.proc.args[0]} (pid {app.pid}): {f}" for f in app.sanitizer_findings()]
    if findings:
        pytest.fail("the sanitized program found faults:\n" + "\n".join(findings), pytrace=False)


# A skip that only a missing capability of the machine causes (no user namespaces, no mount
# namespace, not root, a compositor that cannot do what the test needs) says so through
# skip_for_machine. On CI such a skip fails the run unless it is expected there, with why: a CI
# machine that silently lost a capability would otherwise stop testing what needs it.
EXPECTED_MACHINE_SKIPS_ON_CI = {
    # test id (or its start) -> why CI is expected to skip it
}
machine_skips = []


def pytest_runtest_logreport(report):
    if report.skipped and isinstance(report.longrepr, tuple) and MACHINE_SKIP in str(report.longrepr[2]):
        machine_skips.append((report.nodeid, str(report.longrepr[2]).split(MACHINE_SKIP, 1)[1]))


def unexpected_machine_skips():
    return [(test, why) for test, why in machine_skips
            if not any(test.startswith(expected) for expected in EXPECTED_MACHINE_SKIPS_ON_CI)]


def pytest_sessionfinish(session, exitstatus):
    if os.environ.get("CI") == "true" and unexpected_machine_skips() and exitstatus == 0:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED


def pytest_terminal_summary(terminalreporter, exitstatus, config):
    unexpected = unexpected_machine_skips()
    if os.environ.get("CI") == "true" and unexpected:
        terminalreporter.section("skips that this CI machine must not need")
        for test, why in unexpected:
            terminalreporter.line(f"{test}: {why}")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    rep = outcome.get_result()
    setattr(item, "rep_" + rep.when, rep)


def pytest_configure(config):
    config.addinivalue_line("markers", "window_manager: run the test's X server with a window manager")
    config.addinivalue_line("markers", "bare_bus: run the test's session bus with no service started on demand")
