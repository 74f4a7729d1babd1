"""Files that the service's page hands out (exports, attachments) are saved in the user's download
folder under the server's name, never over another file and never outside that folder, and a
desktop notification says how each download ended."""
import os
import socket

import pytest

from harness import wait_until

CSV = b"day,task\n2026-12-14,plan\n"


def open_page(service, launch):
    app = launch()
    service.wait_report(lambda r: r.get("event") == "load", timeout=30)
    return app


def click(service, href, download=None):
    """A download link when download names the file, else an export opened in a hidden frame (the
    way pages fetch an export without leaving; a top-level navigation that becomes a download
    would first stop the page's loads in flight, the test probe's among them)."""
    if download is None:
        code = (f"const f = document.createElement('iframe'); f.hidden = true; f.src = {href!r}; "
                "document.body.appendChild(f); return 1;")
    else:
        code = (f"const a = document.createElement('a'); a.href = {href!r}; a.download = {download!r}; "
                "document.body.appendChild(a); setTimeout(() => { a.click(); a.remove(); }, 300); return 1;")
    service.run_js(code)


def read_page(service, code):
    """A read-only script, asked again if a navigation that became a download stopped the probe's
    pending request with the question in it (the answer is then lost, not the page)."""
    def attempt():
        try:
            return [service.run_js(code, timeout=5)]
        except TimeoutError:
            return None
    return wait_until(attempt, timeout=30, interval=0, what="the page's answer")[0]


def attachment(service, path, filename, body=CSV):
    service.route(path, body, content_type="text/csv",
                  headers={"Content-Disposition": f'attachment; filename="{filename}"'})


def files(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def read(path):
    with open(path, "rb") as f:
        return f.read()


def test_an_attachment_lands_in_the_download_folder_beside_what_is_there(desktop, service, launch, notifications):
    downloads = os.path.join(desktop.home, "Downloads")
    os.makedirs(downloads)
    with open(os.path.join(downloads, "report.csv"), "wb") as f:
        f.write(b"older")
    attachment(service, "/export", "report.csv")
    app = open_page(service, launch)
    service.run_js("window.__before = 1; return 1;")
    click(service, "/export")
    wait_until(lambda: "report (1).csv" in files(downloads), timeout=20, what="the download")
    [call] = notifications.wait_calls(1)
    assert call[3:5] == ["Download complete", "report (1).csv"]
    click(service, "/export")
    wait_until(lambda: len(notifications.calls()) == 2, timeout=20, what="the second download")
    assert notifications.calls()[1][3:5] == ["Download complete", "report (2).csv"]
    assert files(downloads) == ["report (1).csv", "report (2).csv", "report.csv"]
    assert read(os.path.join(downloads, "report.csv")) == b"older"
    assert read(os.path.join(downloads, "report (1).csv")) == CSV
    assert read(os.path.join(downloads, "report (2).csv")) == CSV
    # The page stays where it was: the same document, still on the service's root.
    assert read_page(service, "return [location.pathname, window.__before];") == ["/", 1]
    assert app.alive()


def test_a_download_link_follows_the_users_download_folder(desktop, service, launch, notifications):
    config = os.path.join(desktop.home, ".config")
    os.makedirs(config)
    with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
        f.write('# written by the desktop\nXDG_DOWNLOAD_DIR="$HOME/Hämtningar"\n')
    service.route("/files/plan.txt", b"plan", content_type="text/plain")
    open_page(service, launch)
    click(service, "/files/plan.txt", download="week plan.txt")
    folder = os.path.join(desktop.home, "Hämtningar")
    # The file is reserved (empty) under its name before the engine writes it: done when it says so.
    assert notifications.wait_calls(1)[0][3:5] == ["Download complete", "week plan.txt"]
    assert files(folder) == ["week plan.txt"]
    assert read(os.path.join(folder, "week plan.txt")) == b"plan"
    assert not os.path.exists(os.path.join(desktop.home, "Downloads"))


@pytest.mark.parametrize("filename", ["../../escape.csv", "/tmp/escape.csv", "..", ".", " ", "a\tb.csv"])
def test_a_name_never_leaves_the_folder(desktop, service, launch, notifications, filename):
    attachment(service, "/export", filename)
    open_page(service, launch)
    click(service, "/export")
    downloads = os.path.join(desktop.home, "Downloads")
    [call] = notifications.wait_calls(1)
    assert call[3] == "Download complete"
    [saved] = files(downloads)
    assert call[4] == saved
    assert not saved.startswith(".") and saved.strip() == saved
    assert all(ord(c) >= 0x20 for c in saved)
    assert read(os.path.join(downloads, saved)) == CSV
    # Those bytes are nowhere else in the test's files (the home and beside it).
    copies = [os.path.join(d, n) for d, _, names in os.walk(desktop.tmp) for n in names
              if os.path.isfile(os.path.join(d, n)) and os.path.getsize(os.path.join(d, n)) == len(CSV)
              and read(os.path.join(d, n)) == CSV]
    assert copies == [os.path.join(downloads, saved)]
    if filename in ("../../escape.csv", "/tmp/escape.csv"):
        assert saved == "escape.csv"


def test_a_missing_file_is_reported_and_nothing_is_saved(desktop, service, launch, notifications):
    open_page(service, launch)
    click(service, "/files/missing.csv", download="missing.csv")
    [call] = notifications.wait_calls(1)
    assert call[3:5] == ["Download failed", "missing.csv: the server answered 404"]
    assert files(os.path.join(desktop.home, "Downloads")) == []


def test_a_connection_lost_mid_file_is_reported_and_leaves_nothing(desktop, service, launch, notifications):
    send = service._send

    def broken(h, status, ctype, data, headers=None):
        if not h.path.startswith("/broken"):
            return send(h, status, ctype, data, headers)
        # The headers promise more than ever comes: the server goes away mid-body.
        h.send_response(200)
        h.send_header("Content-Type", "application/octet-stream")
        h.send_header("Content-Length", "100000")
        h.send_header("Content-Disposition", 'attachment; filename="backup.bin"')
        h.end_headers()
        h.wfile.write(b"x" * 1000)
        h.wfile.flush()
        h.close_connection = True
        h.connection.shutdown(socket.SHUT_RDWR)

    service._send = broken
    app = open_page(service, launch)
    click(service, "/broken")
    [call] = notifications.wait_calls(1)
    assert call[3] == "Download failed"
    assert call[4].startswith("backup.bin: ")
    assert files(os.path.join(desktop.home, "Downloads")) == []
    assert app.alive()
