"""Links that leave the service open in the user's own programs; the page stays where it is."""
import json
import os

import pytest

from harness import HTTP_PORT, SERVICE_URL, descendants, wait_until

# Another origin on the same loopback server: the window refuses it, and no request ever reaches it.
OTHER = f"http://localhost:{HTTP_PORT}"
# The service's frames are written without a head, where the service would add its script runner: the
# tests' scripts are for the top document's.

# Links the demo page lacks: other schemes, and a pop-up opened by a script when clicked.
EXTRA_LINKS = """
const p = document.createElement('p');
p.innerHTML = '<a id="data" href="data:text/html,hello">data</a> <a id="file" href="file:///etc/hostname">file</a> '
  + '<button id="popup">pop-up</button>';
document.querySelector('main').prepend(p);
document.getElementById('popup').addEventListener('click', () => window.open('https://example.org/popup?a=1&b=2'));
"""


class ServicePage:
    """The service's page in the main window, with a mark that any navigation would wipe out."""

    def __init__(self, desktop, service, app):
        self.desktop, self.service, self.app = desktop, service, app
        service.wait_report(lambda r: r.get("event") == "load")
        self.window = app.window()
        service.run_js(EXTRA_LINKS + "window.__mark = 'still here';")

    def click(self, selector):
        """Moves the pointer onto the element and clicks, as a person would."""
        cx, cy = self.service.run_js(
            f"const r = document.querySelector({json.dumps(selector)}).getBoundingClientRect();"
            "return [r.x + r.width / 2, r.y + r.height / 2];")
        x, y, _, _ = self.desktop.geometry(self.window)
        self.desktop.run(["xdotool", "mousemove", "--sync", str(int(x + cx)), str(int(y + cy)), "click", "1"])

    def opened(self, count):
        """The opener's records once there are count of them."""
        return wait_until(lambda: len(self.desktop.opened()) >= count and self.desktop.opened(),
                          timeout=20, what=f"{count} opener runs")

    def assert_stayed(self):
        assert self.service.run_js("return window.__mark;") == "still here"
        assert len(self.service.events("load")) == 1
        assert len(self.desktop.windows()) == 1


@pytest.fixture
def open_page(desktop, service, launch):
    def start(env=None):
        return ServicePage(desktop, service, launch(env=env))
    return start


@pytest.mark.parametrize("selector, url", [
    ("#outside", "https://example.org/help"),
    ("#mail", "mailto:hello@example.org?subject=Tavori"),
    ("#newwin", SERVICE_URL),  # a new-window target leaves even for the service's own origin
    ("#popup", "https://example.org/popup?a=1&b=2"),
], ids=["other-site", "mailto", "new-window-target", "scripted-pop-up"])
def test_a_link_that_leaves_reaches_the_opener_and_the_page_stays(open_page, selector, url):
    page = open_page()
    page.click(selector)
    assert [run["argv"] for run in page.opened(1)] == [[url]]
    page.assert_stayed()
    assert page.app.alive()
    assert page.app.stderr() == ""


def test_other_schemes_open_nothing(open_page):
    page = open_page()
    page.click("#data")
    page.click("#file")
    # The opener runs once for each link it is given; these two come after the ones that did nothing.
    page.click("#outside")
    page.click("#mail")
    runs = page.opened(2)
    assert [run["argv"] for run in runs] == [["https://example.org/help"], ["mailto:hello@example.org?subject=Tavori"]]
    page.assert_stayed()


def test_openers_that_keep_running_hold_nothing_up(desktop, open_page):
    # Without a desktop session xdg-open runs the browser in the foreground: these stand-ins record
    # their link, then stay until the test lets them go.
    release = os.path.join(desktop.tmp, "release")
    recorder = os.path.join(desktop.bin, "xdg-open-record")
    os.rename(os.path.join(desktop.bin, "xdg-open"), recorder)
    with open(os.path.join(desktop.bin, "xdg-open"), "w") as f:
        f.write(f'#!/bin/sh\n"{recorder}" "$@"\nwhile [ ! -e "{release}" ]; do sleep 0.1; done\n')
    os.chmod(os.path.join(desktop.bin, "xdg-open"), 0o755)
    page = open_page()
    try:
        page.click("#outside")
        page.opened(1)
        page.click("#mail")
        assert [run["argv"] for run in page.opened(2)] == [["https://example.org/help"],
                                                          ["mailto:hello@example.org?subject=Tavori"]]
        page.assert_stayed()
        # Both are still running, and the window went on without waiting for either.
        running = sorted(_cmdline(p).split(" ", 2)[-1] for p in descendants(page.app.pid)
                         if _cmdline(p).startswith("/bin/sh " + os.path.join(desktop.bin, "xdg-open ")))
        assert running == ["https://example.org/help", "mailto:hello@example.org?subject=Tavori"]
    finally:
        open(release, "w").close()


def _cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return ""


IMAGE = "/tmp/.mount_x"


@pytest.mark.parametrize("appdir", [IMAGE, None], ids=["appimage", "plain"])
def test_the_opener_gets_an_environment_without_the_image(desktop, open_page, appdir):
    given = desktop.env(
        APPDIR=appdir,
        PATH=f"{IMAGE}/usr/bin:{desktop.bin}:/usr/bin:/bin",
        XDG_DATA_DIRS=f"{IMAGE}/usr/share:/usr/local/share::/usr/share",
        LD_LIBRARY_PATH=f"{IMAGE}/usr/lib",
        GTK_PATH=f"{IMAGE}/usr/lib/gtk-3.0",
    )
    page = open_page(env=given)
    page.click("#outside")
    env = page.opened(1)[0]["env"]
    # The shell that runs the stand-in opener keeps its own bookkeeping variables.
    env = {k: v for k, v in env.items() if k not in ("PWD", "SHLVL", "_")}
    want = {k: v for k, v in given.items() if k not in ("PWD", "SHLVL", "_")}
    if appdir:
        want.update(PATH=f"{desktop.bin}:/usr/bin:/bin", XDG_DATA_DIRS="/usr/local/share:/usr/share")
        del want["LD_LIBRARY_PATH"], want["GTK_PATH"]
    assert env == want


def test_the_launchers_token_is_not_passed_on(desktop, open_page):
    # The token was for this launch's window; a browser that found it would spend it on its own.
    page = open_page(env=desktop.env(XDG_ACTIVATION_TOKEN="launcher-1", DESKTOP_STARTUP_ID="launcher-1_TIME0"))
    page.click("#outside")
    env = page.opened(1)[0]["env"]
    assert "XDG_ACTIVATION_TOKEN" not in env and "DESKTOP_STARTUP_ID" not in env


# Frames that try to load another site, with no click: five that the page adds, one inside a frame that
# the service serves, and one that the service sends elsewhere (inside a served frame). A frame the
# window refused never fires its load event; the served frame fires its own once the frames inside it
# are done, so the script waits for that. The five are asked about as they are added.
ADD_FRAMES = """
const loads = SOURCES.map((source) => {
  const frame = document.createElement('iframe');
  frame.src = source;
  document.body.append(frame);
  return source.startsWith('/') && new Promise((done) => { frame.onload = done; });
});
await Promise.all(loads);
return true;
"""
FRAME_LOADS = {
    "five-frames": [f"{OTHER}/embed-{i}" for i in range(1, 6)],
    "in-a-served-frame": ["/nesting"],
    "redirected": ["/redirecting"],
}


@pytest.mark.parametrize("sources", FRAME_LOADS.values(), ids=FRAME_LOADS.keys())
def test_frames_of_other_sites_open_nothing_by_loading(open_page, sources):
    page = open_page()
    page.service.route("/nesting", f'<!doctype html><html><body><iframe src="{OTHER}/nested">'
                                   '</iframe></body></html>')
    page.service.route("/redirecting", '<!doctype html><html><body><iframe src="/elsewhere">'
                                       '</iframe></body></html>')
    page.service.route("/elsewhere", "", status=302, headers={"Location": f"{OTHER}/redirected"})
    page.service.run_js(ADD_FRAMES.replace("SOURCES", json.dumps(sources)))
    # The top document's own script navigation still leaves, after the frames' loads were refused: the
    # one link the opener gets.
    page.service.start_js(f"setTimeout(() => {{ location.href = '{OTHER}/top'; }}, 0);")
    assert [run["argv"] for run in page.opened(1)] == [[f"{OTHER}/top"]]
    page.assert_stayed()


# The top document's own ways to another site with no click: each still reaches the opener, once.
TOP_NAVIGATIONS = {
    "script": (f"setTimeout(() => {{ location.href = '{OTHER}/by-script'; }}, 0);", f"{OTHER}/by-script"),
    "redirect": ("setTimeout(() => { location.href = '/elsewhere'; }, 0);", f"{OTHER}/redirected"),
    "from-a-served-frame": ("const frame = document.createElement('iframe'); frame.src = '/sending-top';"
                            " document.body.append(frame);", f"{OTHER}/sent-from-frame"),
}


@pytest.mark.parametrize("code, url", TOP_NAVIGATIONS.values(), ids=TOP_NAVIGATIONS.keys())
def test_the_top_documents_own_navigations_still_leave_once(open_page, code, url):
    page = open_page()
    page.service.route("/elsewhere", "", status=302, headers={"Location": f"{OTHER}/redirected"})
    page.service.route("/sending-top", "<!doctype html><html><body><script>"
                                       f"top.location.href = '{OTHER}/sent-from-frame';</script></body></html>")
    page.service.start_js(code)
    assert [run["argv"] for run in page.opened(1)] == [[url]]
    page.click("#outside")
    assert [run["argv"] for run in page.opened(2)] == [[url], ["https://example.org/help"]]
    page.assert_stayed()


# A frame of another origin (a sandboxed one has an origin of its own) filled with one link.
FRAME_LINK = """
const frame = document.createElement('iframe');
frame.id = 'other';
frame.sandbox = SANDBOX;
frame.style = 'position: fixed; left: 0; top: 0; width: 300px; height: 200px; border: 0';
frame.srcdoc = `<body style="margin: 0"><a id="go" href="HREF" style="display: block; height: 100vh">away</a>
<script>CODE</script>`;
document.body.append(frame);
await new Promise((loaded) => { frame.onload = loaded; });
return true;
"""

# What the frame makes of the user's click, and the one link that goes out: its link; or, in place of
# following it, loads of three frames of its own, which the click started all the same.
FRAME_CLICKS = {
    "link": ("", "", f"{OTHER}/from-frame"),
    "three-frame-loads": ("allow-scripts", f"""
document.getElementById('go').addEventListener('click', (event) => {{
  event.preventDefault();
  for (let i = 1; i <= 3; i++) {{
    const frame = document.createElement('iframe');
    frame.src = '{OTHER}/loaded-' + i;
    document.body.append(frame);
  }}
}});""", f"{OTHER}/loaded-1"),
}


@pytest.mark.parametrize("sandbox, code, url", FRAME_CLICKS.values(), ids=FRAME_CLICKS.keys())
def test_a_click_in_a_frame_of_another_origin_opens_one_link(open_page, sandbox, code, url):
    page = open_page()
    page.service.run_js(FRAME_LINK.replace("SANDBOX", json.dumps(sandbox)).replace("HREF", f"{OTHER}/from-frame")
                        .replace("CODE", code.replace("`", "\\`")))
    page.click("#other")
    assert [run["argv"] for run in page.opened(1)] == [[url]]
    # A link of the top document's after it is the next the opener gets: the click let out only one.
    page.click("#outside")
    assert [run["argv"] for run in page.opened(2)] == [[url], ["https://example.org/help"]]
    page.assert_stayed()
