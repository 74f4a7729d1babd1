import os
import shutil
import tempfile

import pytest

from harness import HTTP_PORT, App, Desktop, Service, program


@pytest.fixture
def desktop(request):
    tmp = tempfile.mkdtemp(prefix="tavori-e2e-")
    d = Desktop(tmp, window_manager=bool(request.node.get_closest_marker("window_manager")))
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
    for app in apps:
        app.kill()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    rep = outcome.get_result()
    setattr(item, "rep_" + rep.when, rep)


def pytest_configure(config):
    config.addinivalue_line("markers", "window_manager: run the test's X server with a window manager")
