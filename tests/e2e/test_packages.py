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

from harness import ROOT, SERVICE_URL, build_dir, descendants, quit_through_the_page, wait_until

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

# The licence of the .rpm and the AppImage: the program's, and the notices of the libraries linked in.
LICENCES = [f"usr/share/licenses/tavori/{name}" for name in
            ("copyright", "libsodium.copyright", "libarchive.copyright", "zlib.copyright")]

# Lintian's warnings that the package keeps, each explained in the README ("What lintian says").
JUSTIFIED_WARNINGS = set()


# What the AppImage may take from the host: what every desktop distribution of the last three years
# has (glibc 2.35 of Ubuntu 22.04, the C++ runtime of GCC 11, GLib, GTK 3, gdk-pixbuf, pango and
# cairo, WebKitGTK 4.1 with its JavaScriptCore, libsoup 3, and libsecret, which WebKitGTK itself needs
# everywhere). Anything else, libsodium and libarchive
# above all (libsodium.so.23 here, libsodium.so.26 on Fedora 40 and Arch), is in the files themselves.
C_RUNTIME = {"libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1"}
DESKTOP = {"libglib-2.0.so.0", "libgobject-2.0.so.0", "libgio-2.0.so.0", "libgtk-3.so.0", "libgdk-3.so.0",
           "libgdk_pixbuf-2.0.so.0", "libpango-1.0.so.0", "libpangocairo-1.0.so.0", "libcairo.so.2",
           "libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.1.so.0", "libsoup-3.0.so.0", "libsecret-1.so.0"}
# Every ELF file of the AppImage -> the libraries it may need. The runtime is the AppImage file's own front.
APPIMAGE_ELF_FILES = {
    "(runtime)": {"libc.so.6"},
    "usr/bin/tavori": C_RUNTIME | DESKTOP,
    "usr/lib/tavori/web-extensions/libtavori-page-bridge.so": C_RUNTIME | DESKTOP,
}
# The newest symbol version of each host library that a file may ask for: glibc 2.35, GCC 11's
# libstdc++ (GLIBCXX_3.4.29, CXXABI_1.3.13) and libgcc_s (GCC_7.0.0; GCC 12 added GCC_12.0.0).
NEWEST_VERSIONS = {"GLIBC": (2, 35), "GLIBCXX": (3, 4, 29), "CXXABI": (1, 3, 13), "GCC": (7, 0, 0)}


def elf_needs(path):
    """(sonames from DT_NEEDED, search paths from DT_RPATH/DT_RUNPATH, symbol versions asked for), read
    from the file with readelf."""
    dynamic = subprocess.run(["readelf", "-d", "-W", path], capture_output=True, text=True, check=True).stdout
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic))
    paths = re.findall(r"\((?:RPATH|RUNPATH)\)\s+Library r(?:un)?path: \[([^\]]*)\]", dynamic)
    versions = subprocess.run(["readelf", "-V", "-W", path], capture_output=True, text=True, check=True).stdout
    asked = set(re.findall(r"Name: ([A-Z_]+_[0-9][0-9.]*)\s+Flags", versions))
    return needed, paths, asked


def too_new(version_name):
    family, _, number = version_name.rpartition("_")
    newest = NEWEST_VERSIONS.get(family)
    return newest is None or tuple(int(n) for n in number.split(".")) > newest


class Packages:
    def __init__(self, rpm, deb, appimage, pubkey, rpm_key):
        self.rpm, self.deb, self.appimage, self.pubkey, self.rpm_key = rpm, deb, appimage, pubkey, rpm_key


RPM_SIGNER = "Tavori test publisher <rpm@tavori.example.org>"


@pytest.fixture(scope="session")
def packages(tmp_path_factory):
    keys = tmp_path_factory.mktemp("keys")
    subprocess.run(["minisign", "-G", "-W", "-s", keys / "publisher.key", "-p", keys / "publisher.pub"],
                   check=True, capture_output=True)
    pubkey = base64.b64encode((keys / "publisher.pub").read_bytes()).decode()
    # The publisher's GnuPG key for the .rpm, in a keyring of its own, without a passphrase.
    gnupg = tmp_path_factory.mktemp("gnupg")
    gnupg.chmod(0o700)
    gpg = ["gpg", "--homedir", str(gnupg), "--batch"]
    subprocess.run([*gpg, "--passphrase", "", "--quick-gen-key", RPM_SIGNER, "rsa3072", "sign", "never"],
                   check=True, capture_output=True, timeout=300)
    rpm_key = keys / "rpm-signer.asc"
    rpm_key.write_bytes(subprocess.run([*gpg, "--armor", "--export", RPM_SIGNER], check=True,
                                       capture_output=True).stdout)
    out = tmp_path_factory.mktemp("dist")
    env = dict(os.environ, TAVORI_URL=SERVICE_URL, TAVORI_PUBKEY=pubkey, TAVORI_HOMEPAGE=HOMEPAGE,
               GNUPGHOME=str(gnupg), TAVORI_RPM_SIGNING_KEY=RPM_SIGNER)
    r = subprocess.run([os.path.join(ROOT, "tools", "package.sh"), "--version", VERSION, "--out", out,
                        "--build-dir", build_dir()], env=env, capture_output=True, text=True, timeout=1800)
    subprocess.run(["gpgconf", "--homedir", str(gnupg), "--kill", "gpg-agent"], capture_output=True)
    assert r.returncode == 0, r.stdout[-3000:] + r.stderr[-3000:]
    rpm, deb, appimage = r.stdout.split()[-3:]
    assert rpm == str(out / f"tavori-{VERSION}-1.x86_64.rpm")
    assert deb == str(out / f"tavori_{VERSION}_amd64.deb")
    assert appimage == str(out / f"Tavori-{VERSION}-x86_64.AppImage")
    return Packages(rpm, deb, appimage, pubkey, str(rpm_key))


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


def quit_and_read_stderr(service, app):
    quit_through_the_page(service, app)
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
        assert quit_and_read_stderr(service, app) == ""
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


# The RPM package ---------------------------------------------------------------------------------

# rpmlint's warnings that the package keeps, each explained in the README ("What rpmlint says").
JUSTIFIED_RPM_WARNINGS = {"invalid-license", "manpage-not-compressed", "no-manual-page-for-binary"}
# What the .rpm may require: sonames of what every desktop distribution has, libX11 (loaded by name
# for the shortcut), what a shell needs, and the features of RPM's own format and loader.
RPM_SONAMES = C_RUNTIME | DESKTOP | {"libX11.so.6"}
SONAME_REQUIREMENT = re.compile(r"^(lib[^()]+\.so\.[0-9]+)\(([A-Za-z0-9_.]*)\)\(64bit\)$")
SHELL = {"/bin/sh", "/usr/bin/sh"}


def rpm_query(package, *args, env=None):
    return subprocess.run(["rpm", "-qp", *args, package], capture_output=True, text=True, check=True,
                          env=env).stdout


def rpm_files(packages, tmp_path):
    """The .rpm's files, unpacked with rpm2cpio."""
    root = tmp_path / "rpm"
    root.mkdir()
    payload = subprocess.run(["rpm2cpio", packages.rpm], capture_output=True, check=True).stdout
    subprocess.run(["cpio", "-idm", "--quiet"], input=payload, cwd=root, check=True)
    return root


def test_the_rpm_holds_the_debs_files_requires_only_sonames_and_rpmlint_finds_no_error(packages, tmp_path):
    fields = rpm_query(packages.rpm, "--queryformat", "%{NAME} %{VERSION} %{RELEASE} %{ARCH} %{URL}")
    assert fields.split() == ["tavori", VERSION, "1", "x86_64", HOMEPAGE]

    # The Debian package's files (no AppArmor profile; the licence where RPM distributions keep it).
    listing = rpm_query(packages.rpm, "--queryformat", "[%{FILEMODES:perms} %{FILENAMES}\n]").splitlines()
    regular = sorted(line.split()[1] for line in listing if line.startswith("-"))
    assert regular == sorted([
        "/usr/bin/tavori",
        "/usr/share/man/man1/tavori.1.gz",
    ] + ["/" + f for f in SHARED + LICENCES])
    # Its own directories, and no other.
    assert sorted(line.split()[1] for line in listing if line.startswith("d")) == [
        "/usr/lib/tavori", "/usr/lib/tavori/web-extensions", "/usr/share/licenses/tavori"]
    files = rpm_files(packages, tmp_path)
    deb = unpacked(packages, "deb", tmp_path)
    assert package_kind(str(files / "usr/bin/tavori")) == "rpm"
    # The same desktop entry, catalogues, page-process library and metadata as the .deb.
    for name in SHARED:
        assert (files / name).read_bytes() == (deb / name).read_bytes(), name
    assert (files / "usr/share/licenses/tavori/copyright").read_bytes() == \
        (deb / "usr/share/doc/tavori/copyright").read_bytes()

    requirements = rpm_query(packages.rpm, "--requires").splitlines()
    for requirement in requirements:
        if requirement.startswith("rpmlib(") or requirement == "rtld(GNU_HASH)" or requirement in SHELL:
            continue
        m = SONAME_REQUIREMENT.match(requirement)
        assert m and m.group(1) in RPM_SONAMES, requirement
        assert not m.group(2) or not too_new(m.group(2)), requirement
    for library in ("libwebkit2gtk-4.1.so.0()(64bit)", "libgtk-3.so.0()(64bit)", "libX11.so.6()(64bit)"):
        assert library in requirements
    assert rpm_query(packages.rpm, "--recommends").split("\n")[0] == \
        "(libayatana-appindicator3.so.1()(64bit) or libappindicator3.so.1()(64bit))"
    # The page bridge's library is the program's, never a library offered to other packages.
    assert not [p for p in rpm_query(packages.rpm, "--provides").splitlines() if ".so" in p]
    # Both packages' release notes.
    changelog = rpm_query(packages.rpm, "--changelog")
    assert changelog.splitlines()[0].endswith(f" - {VERSION}-1")

    # rpmlint and rpm check the signature against the keys that RPM trusts: here the publisher's
    # key, imported into a keyring of a user of our own.
    home = tmp_path / "home"
    home.mkdir()
    env = dict(os.environ, HOME=str(home))
    subprocess.run(["rpm", "--import", packages.rpm_key], env=env, check=True, capture_output=True)
    r = subprocess.run(["rpm", "-K", packages.rpm], env=env, capture_output=True, text=True)
    assert r.returncode == 0 and r.stdout.strip().endswith("digests signatures OK"), r.stdout + r.stderr
    r = subprocess.run(["rpmlint", packages.rpm], env=env, capture_output=True, text=True, timeout=300)
    lines = r.stdout.splitlines()
    assert not [line for line in lines if ": E: " in line], r.stdout
    assert {line.split(": W: ")[1].split()[0] for line in lines if ": W: " in line} <= JUSTIFIED_RPM_WARNINGS, r.stdout


# What the target distribution's own packages (filesystem, hicolor-icon-theme) own: the directories
# that the .rpm puts files into without owning them.
DISTRIBUTION_DIRECTORIES = (
    ["usr/bin", "usr/lib", "usr/share/applications", "usr/share/metainfo", "usr/share/man/man1",
     "usr/share/licenses", "usr/share/icons/hicolor/scalable/apps"]
    + [f"usr/share/icons/hicolor/{n}x{n}/apps" for n in ICON_SIZES]
    + [f"usr/share/locale/{lang}/LC_MESSAGES" for lang in LANGUAGES])
RPM_DB = "var/lib/rpm"


def tree_of(root):
    """Every path under root but RPM's database, with its kind."""
    found = set()
    for directory, dirs, files in os.walk(root):
        relative = os.path.relpath(directory, root)
        if relative == RPM_DB or relative.startswith(RPM_DB + "/"):
            continue
        found.update((os.path.normpath(os.path.join(relative, n)), "dir") for n in dirs)
        found.update((os.path.normpath(os.path.join(relative, n)), "file") for n in files)
    return found - {(RPM_DB, "dir")}


@pytest.mark.skipif(os.geteuid() != 0, reason="rpm --root changes into the root, which needs root")
def test_the_rpm_installed_into_a_root_runs_from_there_as_an_rpm_copy_and_is_erased_without_a_trace(
        packages, tmp_path, desktop, launch, service, tray_host, notifications):
    root = tmp_path / "root"
    for directory in DISTRIBUTION_DIRECTORIES:
        (root / directory).mkdir(parents=True)
    rpm = ["rpm", "--root", str(root), "--dbpath", "/" + RPM_DB]
    subprocess.run([*rpm, "--initdb"], check=True, capture_output=True)
    before = tree_of(root)
    # This host is not an RPM distribution: nothing provides the requirements in the root.
    r = subprocess.run([*rpm, "-i", "--nodeps", packages.rpm], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    assert subprocess.run([*rpm, "-q", "tavori"], capture_output=True, text=True).stdout.strip() == \
        f"tavori-{VERSION}-1.x86_64"

    program = root / "usr/bin/tavori"
    assert package_kind(str(program)) == "rpm"
    entry = root / "usr/share/applications/tavori.desktop"
    validate_desktop_entry(str(entry))
    # The menu's icon, by the name the entry gives, in the hicolor theme the package filled.
    icon = [line.split("=", 1)[1] for line in entry.read_text().splitlines() if line.startswith("Icon=")][0]
    for n in ICON_SIZES:
        assert png_size(root / f"usr/share/icons/hicolor/{n}x{n}/apps/{icon}.png") == (n, n)

    app = launch(path=str(program), env=desktop.env(LANGUAGE="de"))
    # The page bridge answers: the page process found the library beside the program in the root.
    service.wait_report(lambda rep: rep.get("event") == "load" and rep.get("desktop"), timeout=60)
    app.window(timeout=30)
    item = tray_host.item(app.pid)
    # The catalogues in the root's share/locale.
    assert item.layout()[0]["label"] == "Tavori öffnen"
    status = service.run_js("return await window.__TAVORI__.invoke('update_status');")
    assert (status["app"], status["version"], status["canUpdate"]) == ("Tavori for Linux", VERSION, False)
    # The package manager updates this copy: the tray's check says so and asks the home server nothing.
    item.click("Nach Aktualisierungen suchen…")
    assert [(c[3], c[4]) for c in notifications.wait_calls(1)] == [(
        "Tavori kann sich nicht selbst aktualisieren",
        f"Diese Kopie ({VERSION}) wurde nicht aus dem AppImage oder dem .deb-Paket installiert.")]
    assert service.requests.count("/api/linux-app/latest.json") == 0
    assert quit_and_read_stderr(service, app) == ""

    r = subprocess.run([*rpm, "-e", "tavori"], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    assert sorted(tree_of(root) - before) == [] and sorted(before - tree_of(root)) == []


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
    assert found == sorted([".DirIcon", "AppRun", "tavori.desktop", "tavori.png", "usr/bin/tavori"] + SHARED + LICENCES)
    # The notices of the libraries linked into the program, as Debian's packages of them give them.
    for library, package in (("libsodium", "libsodium-dev"), ("libarchive", "libarchive-dev"), ("zlib", "zlib1g-dev")):
        with open(f"/usr/share/doc/{package}/copyright", "rb") as f:
            assert (root / f"usr/share/licenses/tavori/{library}.copyright").read_bytes() == f.read()
    assert os.access(root / "AppRun", os.X_OK) and os.access(root / "usr" / "bin" / "tavori", os.X_OK)
    assert package_kind(str(root / "usr" / "bin" / "tavori")) == "appimage"
    validate_desktop_entry(str(root / "tavori.desktop"))
    assert png_size(root / "tavori.png") == (256, 256)
    assert os.readlink(root / ".DirIcon") == "tavori.png"


def test_every_elf_file_of_the_appimage_takes_only_what_every_desktop_distribution_has(packages, tmp_path):
    r = subprocess.run([packages.appimage, "--appimage-extract"], cwd=tmp_path, capture_output=True, text=True,
                       timeout=120)
    assert r.returncode == 0, r.stderr
    root = tmp_path / "squashfs-root"
    elf = {"(runtime)": packages.appimage}
    for directory, dirs, files in os.walk(root):
        for name in files:
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                if not os.path.islink(path) and f.read(4) == b"\x7fELF":
                    elf[os.path.relpath(path, root)] = path
    assert sorted(elf) == sorted(APPIMAGE_ELF_FILES)
    for name, path in elf.items():
        needed, paths, asked = elf_needs(path)
        assert needed <= APPIMAGE_ELF_FILES[name], (name, needed - APPIMAGE_ELF_FILES[name])
        # A library carried inside would be found through $ORIGIN, never through a path of this machine.
        assert all(p.startswith("$ORIGIN") for entry in paths for p in entry.split(":")), (name, paths)
        assert not [v for v in asked if too_new(v)], (name, sorted(v for v in asked if too_new(v)))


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

    assert quit_and_read_stderr(service, app) == ""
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
    assert quit_and_read_stderr(service, app) == ""
