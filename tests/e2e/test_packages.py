"""The packages that tools/package.sh makes, used as people use them: the Debian package installed
with dpkg (as root), started and removed again; the AppImage started from a directory of the
user's, through FUSE and unpacked. Both are built once per session, for the tests' home server and
a throwaway publisher key, in the tests' own build tree."""
import base64
import os
import re
import shutil
import struct
import subprocess
import time
import xml.etree.ElementTree as ET

import pytest

from harness import ROOT, SERVICE_URL, build_dir, descendants, wait_until

VERSION = "1.4.0"
HOMEPAGE = "https://plan.example.org/"
IDENTIFIER = "org.tavori.planner.desktopapp"
METAINFO = f"usr/share/metainfo/{IDENTIFIER}.metainfo.xml"
LANGUAGES = ["de", "es", "fr", "it", "pt_BR"]
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]
# What both packages carry in usr/share besides the desktop entry.
SHARED = sorted(
    [METAINFO, "usr/share/applications/tavori.desktop", "usr/share/icons/hicolor/scalable/apps/tavori.svg"]
    + [f"usr/share/locale/{lang}/LC_MESSAGES/tavori.mo" for lang in LANGUAGES]
    + [f"usr/share/icons/hicolor/{n}x{n}/apps/tavori.png" for n in ICON_SIZES]
    + ["usr/lib/tavori/web-extensions/libtavori-page-bridge.so"])

# Lintian's warnings that the package keeps, each explained in the README ("What lintian says").
JUSTIFIED_WARNINGS = set()


class Packages:
    def __init__(self, deb, appimage, pubkey):
        self.deb, self.appimage, self.pubkey = deb, appimage, pubkey


@pytest.fixture(scope="session")
def packages(tmp_path_factory):
    keys = tmp_path_factory.mktemp("keys")
    subprocess.run(["minisign", "-G", "-W", "-s", keys / "publisher.key", "-p", keys / "publisher.pub"],
                   check=True, capture_output=True)
    pubkey = base64.b64encode((keys / "publisher.pub").read_bytes()).decode()
    out = tmp_path_factory.mktemp("dist")
    env = dict(os.environ, TAVORI_URL=SERVICE_URL, TAVORI_PUBKEY=pubkey, TAVORI_HOMEPAGE=HOMEPAGE)
    r = subprocess.run([os.path.join(ROOT, "tools", "package.sh"), "--version", VERSION, "--out", out,
                        "--build-dir", build_dir()], env=env, capture_output=True, text=True, timeout=1800)
    assert r.returncode == 0, r.stdout[-3000:] + r.stderr[-3000:]
    deb, appimage = r.stdout.split()[-2:]
    assert deb == str(out / f"tavori_{VERSION}_amd64.deb")
    assert appimage == str(out / f"Tavori-{VERSION}-x86_64.AppImage")
    return Packages(deb, appimage, pubkey)


def package_kind(path):
    r = subprocess.run([os.path.join(build_dir(), "tavori-package-kind"), "get", path], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return r.stdout.strip()


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", head[16:24])


def validate_desktop_entry(path):
    r = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
    assert r.returncode == 0 and r.stdout == "", r.stdout + r.stderr


def quit_through_the_page(service, app):
    service.run_js("setTimeout(() => window.__TAVORI__.invoke('quit'), 50); return true")
    assert app.wait(timeout=30) == 0
    return app.stderr()


@pytest.mark.parametrize("env,args,message", [
    ({"TAVORI_URL": "  "}, [], "set TAVORI_URL"),
    ({"TAVORI_PUBKEY": ""}, [], "set TAVORI_PUBKEY"),
    ({"TAVORI_PUBKEY": base64.b64encode(b"untrusted comment: x\nnot a key\n").decode()}, [],
     "not the Base64 of a minisign public-key file"),
    ({}, ["--version", "1.4"], "must be a semantic version"),
    ({"TAVORI_HOMEPAGE": "plan.example.org"}, [], "TAVORI_HOMEPAGE must be an http or https address"),
], ids=["no-address", "no-key", "not-a-key", "not-a-version", "homepage-not-an-address"])
def test_packaging_without_what_a_copy_needs_is_refused_before_building(tmp_path, env, args, message):
    settings = dict(os.environ, TAVORI_URL="https://plan.example.org",
                    TAVORI_PUBKEY=base64.b64encode(b"untrusted comment: k\nRWQAAAAAAAAAAAAA\n").decode())
    settings.update(env)
    r = subprocess.run([os.path.join(ROOT, "tools", "package.sh"), "--out", tmp_path / "dist",
                        "--build-dir", tmp_path / "build", *args], env=settings, capture_output=True, text=True,
                       timeout=60)
    assert r.returncode != 0 and message in r.stderr, r.stderr
    assert not (tmp_path / "build").exists() and not (tmp_path / "dist").exists()


# The Debian package ------------------------------------------------------------------------------

def test_the_deb_declares_what_it_needs_holds_what_it_should_and_lintian_finds_no_error(packages):
    fields = subprocess.run(["dpkg-deb", "-f", packages.deb, "Package", "Version", "Architecture", "Depends",
                             "Homepage"], capture_output=True, text=True, check=True).stdout
    values = dict(line.split(": ", 1) for line in fields.splitlines())
    assert (values["Package"], values["Version"], values["Architecture"]) == ("tavori", VERSION, "amd64")
    assert values["Homepage"] == HOMEPAGE
    depends = [d.strip() for d in values["Depends"].split(",")]
    # Found by dpkg-shlibdeps in the program's libraries ...
    for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libc6"):
        assert any(d.startswith(library + " ") or d == library for d in depends), depends
    # ... and what the program loads or runs by name.
    for named in ("libayatana-appindicator3-1 | libappindicator3-1", "libx11-6", "xdg-utils", "bubblewrap",
                  "xdg-dbus-proxy"):
        assert named in depends, depends

    listing = subprocess.run(["dpkg-deb", "--fsys-tarfile", packages.deb], capture_output=True, check=True).stdout
    files = subprocess.run(["tar", "-t"], input=listing, capture_output=True, check=True).stdout.decode().split()
    regular = sorted(f[1:] for f in files if not f.endswith("/"))
    assert regular == sorted([
        "/usr/bin/tavori",
        "/usr/share/doc/tavori/changelog.gz",
        "/usr/share/doc/tavori/copyright",
        "/usr/share/man/man1/tavori.1.gz",
        "/usr/share/tavori/apparmor/tavori",
    ] + ["/" + f for f in SHARED])

    r = subprocess.run(["lintian", "--tag-display-limit", "0", packages.deb], capture_output=True, text=True,
                       timeout=600)
    lines = r.stdout.splitlines()
    assert not [line for line in lines if line.startswith("E:")], r.stdout
    warnings = {line.split()[2] for line in lines if line.startswith("W:")}
    assert warnings <= JUSTIFIED_WARNINGS, r.stdout


# Ubuntu's form for a program that may make user namespaces and is confined in nothing else.
APPARMOR_PROFILE = re.compile(
    r"abi <abi/4\.0>,\s+include <tunables/global>\s+"
    r"profile tavori /usr/bin/tavori flags=\(unconfined\) \{\s+userns,\s+"
    r"(#[^\n]*\n\s*)?include if exists <local/tavori>\s+\}\s*$")

STAND_IN = """#!/bin/sh
echo "$(basename "$0") $*" >>"{log}"
exit {status}
"""


def test_the_apparmor_profile_is_put_in_place_only_where_apparmor_can_read_it(packages, tmp_path):
    """The package's own maintainer scripts, run as dpkg runs them on a system under DPKG_ROOT, with
    stand-ins for AppArmor's tools that record how they were called."""
    scripts = tmp_path / "control"
    subprocess.run(["dpkg-deb", "-e", packages.deb, scripts], check=True)
    shipped = tmp_path / "shipped"
    subprocess.run(["dpkg-deb", "-x", packages.deb, shipped], check=True)
    text = (shipped / "usr/share/tavori/apparmor/tavori").read_text()
    assert APPARMOR_PROFILE.search(re.sub(r"(?m)^#[^\n]*\n", "", text, count=2)), text

    # (AppArmor 4 or later, its parser, AppArmor enabled) -> (profile in place, the parser's calls)
    cases = [
        ((False, True, True), (False, [])),
        ((True, True, True), (True, ["apparmor_parser --replace --write-cache --skip-read-cache {profile}"])),
        ((True, True, False), (True, [])),
        ((True, False, True), (True, [])),
    ]
    for (abi4, parser, enabled), (placed, calls) in cases:
        root = tmp_path / f"root-{abi4}-{parser}-{enabled}"
        shutil.copytree(shipped, root)
        (root / "etc/apparmor.d").mkdir(parents=True)
        if abi4:
            (root / "etc/apparmor.d/abi").mkdir()
            (root / "etc/apparmor.d/abi/4.0").write_text("")
        tools, log = root / "tools", root / "calls.txt"
        tools.mkdir()
        for name, status in (("apparmor_parser", 0), ("aa-enabled", 0 if enabled else 1)):
            if name == "apparmor_parser" and not parser:
                continue
            (tools / name).write_text(STAND_IN.format(log=log, status=status))
            (tools / name).chmod(0o755)
        env = {"DPKG_ROOT": str(root), "PATH": f"{tools}:/usr/bin:/bin"}

        def run(script, *args):
            r = subprocess.run(["sh", scripts / script, *args], env=env, capture_output=True, text=True)
            assert r.returncode == 0, r.stderr
            return [c for c in (log.read_text().splitlines() if log.exists() else []) if not c.startswith("aa-")]

        profile = root / "etc/apparmor.d/tavori"
        case = (abi4, parser, enabled)
        assert run("postinst", "configure") == [c.format(profile=profile) for c in calls], case
        assert profile.exists() == placed, case
        if placed:
            assert profile.read_text() == text
        log.unlink(missing_ok=True)
        removed = run("prerm", "remove")
        assert not profile.exists(), case
        assert removed == ([f"apparmor_parser --remove {profile}"] if calls else []), case


def dpkg(*args):
    """dpkg as root; waits while another package tool holds dpkg's lock."""
    deadline = time.monotonic() + 300
    while True:
        r = subprocess.run(["dpkg", *args], capture_output=True, text=True, timeout=300,
                           env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        if r.returncode == 0 or "lock" not in r.stderr or time.monotonic() > deadline:
            return r
        time.sleep(2)


def installed():
    r = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Status}", "tavori"], capture_output=True, text=True)
    return r.stdout if r.returncode == 0 else "unknown"


SYSTEM = ("/usr", "/etc", "/opt", "/var/lib/dpkg/info")


def system_files():
    paths = set()
    for top in SYSTEM:
        for directory, dirs, files in os.walk(top):
            paths.add(directory)
            paths.update(os.path.join(directory, name) for name in files + dirs)
    return paths


def owned_by_another_package(path):
    """A path that appeared meanwhile and belongs to another package came from someone else's apt."""
    r = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True)
    return r.returncode == 0 and any(line.split(":")[0] != "tavori" for line in r.stdout.splitlines())


@pytest.mark.skipif(os.geteuid() != 0, reason="dpkg -i needs root")
def test_the_deb_installs_runs_as_a_deb_copy_and_is_removed_without_a_trace(packages, desktop, launch, service,
                                                                             tray_host):
    if installed() not in ("not-installed", "unknown"):
        assert dpkg("--purge", "tavori").returncode == 0
    before = system_files()
    try:
        r = dpkg("-i", packages.deb)
        assert r.returncode == 0, r.stdout + r.stderr
        assert installed() == "installed"
        assert package_kind("/usr/bin/tavori") == "deb"
        validate_desktop_entry("/usr/share/applications/tavori.desktop")

        app = launch(path="/usr/bin/tavori", env=desktop.env(LANGUAGE="de"))
        service.wait_report(lambda rep: rep.get("event") == "load" and rep.get("desktop"), timeout=60)
        app.window(timeout=30)
        # The catalogues the package put in /usr/share/locale.
        assert tray_host.item(app.pid).layout()[0]["label"] == "Tavori öffnen"
        # A Debian copy adds no app-menu entry of its own: the package brought one.
        assert not os.path.exists(os.path.join(desktop.home, ".local", "share", "applications"))
        assert quit_through_the_page(service, app) == ""
    finally:
        r = dpkg("-r", "tavori")
    assert r.returncode == 0, r.stdout + r.stderr
    assert installed() in ("not-installed", "unknown")
    # The trust store changes whenever a test (here or in another run on the machine) trusts its throwaway CA.
    trust_store = ("/etc/ssl/certs/", "/usr/local/share/ca-certificates/")
    left = sorted(p for p in system_files() - before
                  if not owned_by_another_package(p) and not p.startswith(trust_store))
    assert left == []
    assert not os.path.lexists("/usr/bin/tavori")


# What software centres and menus read -----------------------------------------------------------

def unpacked(packages, kind, tmp_path):
    """The files of a package: the Debian package's root, or the AppImage's AppDir."""
    if kind == "deb":
        root = tmp_path / "deb"
        subprocess.run(["dpkg-deb", "-x", packages.deb, root], check=True)
        return root
    r = subprocess.run([packages.appimage, "--appimage-extract"], cwd=tmp_path, capture_output=True, text=True,
                       timeout=120)
    assert r.returncode == 0, r.stderr
    return tmp_path / "squashfs-root"


def changelog_versions(text):
    return [line.split("(")[1].split(")")[0] for line in text.splitlines() if line.startswith("tavori (")]


XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"


@pytest.mark.parametrize("kind", ["deb", "appimage"])
def test_both_packages_describe_themselves_to_software_centres_in_every_language(packages, tmp_path, kind):
    root = unpacked(packages, kind, tmp_path)
    # No network here: the validator's one online check (is the home page reachable) stays off.
    r = subprocess.run(["appstreamcli", "validate", "--pedantic", "--no-net", root / METAINFO],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0 and r.stdout.strip() == "\u2714 Validation was successful.", r.stdout + r.stderr

    component = ET.parse(root / METAINFO).getroot()
    assert component.get("type") == "desktop-application"
    assert component.findtext("id") == IDENTIFIER
    assert component.findtext("launchable") == "tavori.desktop"
    assert (root / "usr/share/applications" / component.findtext("launchable")).exists()
    assert component.findtext("project_license") == "LicenseRef-proprietary"
    assert component.find("url[@type='homepage']").text == HOMEPAGE
    assert component.find("content_rating").get("type") == "oars-1.1"
    summaries = {e.get(XML_LANG): e.text for e in component.findall("summary")}
    assert set(summaries) == {None, *LANGUAGES}
    assert summaries["de"] == "Ihr Tagesplaner auf dem Desktop"
    paragraphs = {e.get(XML_LANG) for e in component.findall("description/p")}
    assert paragraphs == {None, *LANGUAGES}

    # The releases: this one (the changelog has no notes for it) and the changelog's, newest first.
    with open(os.path.join(ROOT, "packaging", "changelog")) as f:
        earlier = [v for v in changelog_versions(f.read())
                   if subprocess.run(["dpkg", "--compare-versions", v, "lt", VERSION]).returncode == 0]
    releases = component.findall("releases/release")
    assert [r.get("version") for r in releases] == [VERSION] + earlier
    server = SERVICE_URL.split("://")[1].rstrip("/")
    assert releases[0].findtext("description/ul/li") == f"Tavori {VERSION} for {server}."
    if kind == "deb":
        changelog = subprocess.run(["zcat", root / "usr/share/doc/tavori/changelog.gz"], capture_output=True,
                                   text=True, check=True).stdout
        assert changelog_versions(changelog) == [VERSION] + earlier

    entry = root / "usr/share/applications/tavori.desktop"
    validate_desktop_entry(str(entry))
    lines = entry.read_text().splitlines()
    for line in ("GenericName[de]=Tagesplaner", "Comment[fr]=Votre journée, dès les premières lueurs.",
                 "Name[pt_BR]=Adicionar rapidamente", "Comment=Your day, from first light.",
                 # Links to the service open in the app, which takes the link as its argument.
                 "MimeType=x-scheme-handler/tavori;", "Exec=tavori %u"):
        assert line in lines
    if kind == "appimage":
        assert (root / "tavori.desktop").read_bytes() == entry.read_bytes()
    for n in ICON_SIZES:
        assert png_size(root / f"usr/share/icons/hicolor/{n}x{n}/apps/tavori.png") == (n, n)
    svg = ET.parse(root / "usr/share/icons/hicolor/scalable/apps/tavori.svg").getroot()
    assert svg.tag == "{http://www.w3.org/2000/svg}svg"


# The AppImage ------------------------------------------------------------------------------------

def test_the_appimage_is_a_type_2_appimage_carrying_only_the_program(packages, tmp_path):
    with open(packages.appimage, "rb") as f:
        head = f.read(16)
    assert head[:4] == b"\x7fELF" and head[8:11] == b"AI\x02"
    assert os.stat(packages.appimage).st_mode & 0o111

    r = subprocess.run([packages.appimage, "--appimage-extract"], cwd=tmp_path, capture_output=True, text=True,
                       timeout=120)
    assert r.returncode == 0, r.stderr
    root = tmp_path / "squashfs-root"
    found = sorted(os.path.relpath(os.path.join(d, n), root) for d, dirs, files in os.walk(root) for n in files)
    assert found == sorted([".DirIcon", "AppRun", "tavori.desktop", "tavori.png", "usr/bin/tavori"] + SHARED)
    assert os.access(root / "AppRun", os.X_OK) and os.access(root / "usr" / "bin" / "tavori", os.X_OK)
    assert package_kind(str(root / "usr" / "bin" / "tavori")) == "appimage"
    validate_desktop_entry(str(root / "tavori.desktop"))
    assert png_size(root / "tavori.png") == (256, 256)
    assert os.readlink(root / ".DirIcon") == "tavori.png"


def program_process(runtime_pid):
    """The tavori process that the runtime started (AppRun ends in it)."""
    def find():
        for pid in descendants(runtime_pid):
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if f.read().strip() == "tavori":
                        return pid
            except OSError:
                pass
        return None
    return wait_until(find, timeout=30, what="the program under the runtime")


def environment_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        pairs = [entry.split(b"=", 1) for entry in f.read().split(b"\0") if b"=" in entry]
    return {k.decode(): v.decode() for k, v in pairs}


def tavori_mounts():
    with open("/proc/mounts") as f:
        return [line.split()[1] for line in f if line.split()[2] == "fuse.tavori"]


@pytest.mark.parametrize("mode,args,prefix", [
    ("fuse", [], "/tmp/.mount_Tavori"),
    ("extract-and-run", ["--appimage-extract-and-run"], "/tmp/.extract_Tavori"),
])
def test_the_appimage_starts_from_the_users_directory_and_adds_itself_to_the_app_menu(
        packages, desktop, launch, service, tray_host, mode, args, prefix):
    apps = os.path.join(desktop.home, "My Apps")
    os.makedirs(apps)
    appimage = os.path.join(apps, os.path.basename(packages.appimage))
    shutil.copy2(packages.appimage, appimage)
    mounts_before = tavori_mounts()

    app = launch(path=appimage, args=args, env=desktop.env(TMPDIR=None, LANGUAGE="de"))
    service.wait_report(lambda rep: rep.get("event") == "load" and rep.get("desktop"), timeout=60)
    app.window(timeout=30)

    program = program_process(app.pid)
    env = environment_of(program)
    assert env["APPIMAGE"] == appimage
    appdir = env["APPDIR"]
    assert appdir.startswith(prefix)
    assert os.path.realpath(f"/proc/{program}/exe") == os.path.join(appdir, "usr", "bin", "tavori")
    assert (appdir in tavori_mounts()) == (mode == "fuse")
    # Its own catalogues, in the AppDir: an AppImage never reads the host's.
    assert tray_host.item(program).layout()[0]["label"] == "Tavori öffnen"

    # A copy running from its AppImage is one that updates itself (that file).
    assert service.run_js("return (await window.__TAVORI__.invoke('update_status')).canUpdate;") is True

    # The entry and the command point at the AppImage file, not into the mounted or unpacked AppDir.
    link = os.path.join(desktop.home, ".local", "bin", "tavori")
    entry = os.path.join(desktop.home, ".local", "share", "applications", "Tavori.desktop")
    wait_until(lambda: os.path.islink(link) and os.path.exists(entry), timeout=30, what="the app-menu entry")
    assert os.readlink(link) == appimage
    with open(entry) as f:
        assert f'Exec="{appimage}"\n' in f.read()

    assert quit_through_the_page(service, app) == ""
    assert not os.path.exists(appdir)
    assert tavori_mounts() == mounts_before


@pytest.mark.parametrize("started", ["usr/bin/tavori", "AppRun"])
def test_an_extracted_copy_with_another_appimages_variables_can_not_update_itself(
        packages, desktop, launch, service, tmp_path, started):
    """An extracted copy started from a shell whose parent ran an AppImage: APPIMAGE (and APPDIR) name
    that one, whose file this copy never replaces."""
    r = subprocess.run([packages.appimage, "--appimage-extract"], cwd=tmp_path, capture_output=True, timeout=120)
    assert r.returncode == 0, r.stderr
    foreign = os.path.join(desktop.home, "Apps", "Other.AppImage")
    os.makedirs(os.path.dirname(foreign))
    shutil.copy2(packages.appimage, foreign)
    mount = tmp_path / ".mount_OtherAbc123"
    mount.mkdir()
    env = desktop.env(APPIMAGE=foreign, APPDIR=str(mount) if started == "usr/bin/tavori" else None)
    app = launch(path=str(tmp_path / "squashfs-root" / started), env=env)
    service.wait_report(lambda rep: rep.get("event") == "load" and rep.get("desktop"), timeout=60)
    status = service.run_js("return await window.__TAVORI__.invoke('update_status');")
    assert status["canUpdate"] is False and status["finish"] is None
    assert quit_through_the_page(service, app) == ""
