"""tools/publish.sh signs a package with minisign and writes the release manifest that copies update
from. The packages here are small stand-ins of each kind (a real Debian package made by dpkg-deb, an
ELF header with the AppImage signature followed by a squashfs image), each holding at usr/bin/tavori a
stand-in program that carries a build record as the program does; the signatures are real."""
import base64
import datetime
import json
import os
import subprocess

import pytest

from harness import ROOT

PUBLISH = os.path.join(ROOT, "tools", "publish.sh")
URL = "https://plan.example.org"


def make_keys(directory):
    directory.mkdir(exist_ok=True)
    secret, public = directory / "publisher.key", directory / "publisher.pub"
    subprocess.run(["minisign", "-G", "-W", "-s", secret, "-p", public], check=True, capture_output=True)
    return secret, public


@pytest.fixture
def keys(tmp_path):
    """The publisher's key pair; its public half is what the stand-in programs trust unless told."""
    return make_keys(tmp_path)


def program(root, version, url, key):
    """root/usr/bin/tavori: a stand-in program with the build record that src/core/config.cpp.in
    compiles into the program (version, address, Base64 public key)."""
    pubkey = base64.b64encode((key or root.parent / "publisher.pub").read_bytes()).decode()
    (root / "usr" / "bin").mkdir(parents=True, exist_ok=True)
    (root / "usr" / "bin" / "tavori").write_bytes(
        b"\x7fELF" + bytes(60) + b"<<tavori-build>>\0" + f"{version}\0{url}\0{pubkey}\0".encode())


def appimage(tmp_path, version, built=None, url=URL, key=None):
    """An ELF header with "AI" and type 2 at offset 8 whose (empty) section header table ends at 64,
    where a squashfs image follows, named as tools/package.sh names AppImages. The program in it was
    built as `built` (default: version) for `url`, trusting `key` (default: the publisher's)."""
    root = tmp_path / f"appdir-{version}"
    program(root, built or version, url, key)
    image = tmp_path / f"image-{version}.squashfs"
    subprocess.run(["mksquashfs", root, image, "-root-owned", "-noappend", "-quiet", "-no-progress"], check=True,
                   capture_output=True)
    header = bytearray(64)
    header[:11] = b"\x7fELF\x02\x01\x01\x00AI\x02"
    header[0x28:0x30] = (64).to_bytes(8, "little")  # e_shoff; e_shentsize and e_shnum stay 0
    path = tmp_path / f"Tavori-{version}-x86_64.AppImage"
    path.write_bytes(bytes(header) + image.read_bytes())
    return path


def deb(tmp_path, version, built=None, url=URL, key=None):
    root = tmp_path / f"deb-{version}"
    (root / "DEBIAN").mkdir(parents=True, exist_ok=True)
    program(root, built or version, url, key)
    (root / "DEBIAN" / "control").write_text(
        f"Package: tavori\nVersion: {version}\nArchitecture: amd64\nMaintainer: T <t@example.org>\n"
        "Description: stand-in\n for the publishing tests\n")
    path = tmp_path / f"tavori_{version}_amd64.deb"
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", root, path], check=True, capture_output=True)
    return path


def publish(package, version, keys, site, url=URL, env=None, **options):
    """publish.sh as a publisher runs it, given the publisher's public key unless told otherwise."""
    argv = [PUBLISH, "--package", package, "--version", version, "--secret-key", keys[0], "--url", url,
            "--dir", site]
    if "pubkey" not in options and "TAVORI_PUBKEY" not in (env or {}):
        options["pubkey"] = keys[1]
    for name, value in options.items():
        argv += [f"--{name}", value]
    environment = {k: v for k, v in os.environ.items() if k != "TAVORI_PUBKEY"}
    environment.update(env or {})
    return subprocess.run(argv, capture_output=True, text=True, timeout=60, env=environment, stdin=subprocess.DEVNULL)


def manifest(site):
    with open(site / "latest.json") as f:
        return json.load(f)


def verify(package, signature_b64, public, tmp_path):
    """minisign -V over the package with the manifest's signature; returns the trusted comment."""
    sig = tmp_path / "from-manifest.minisig"
    sig.write_bytes(base64.b64decode(signature_b64, validate=True))
    r = subprocess.run(["minisign", "-V", "-p", public, "-m", package, "-x", sig, "-Q"], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return r.stdout.strip()


def test_one_release_carries_both_packages_each_signed_for_its_version(tmp_path, keys):
    site = tmp_path / "site"
    image, package = appimage(tmp_path, "1.5.0"), deb(tmp_path, "1.5.0")
    before = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)

    r = publish(image, "1.5.0", keys, site, notes="Quick add remembers the list.")
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == str(site / "latest.json")
    first = manifest(site)
    assert first["version"] == "1.5.0" and first["notes"] == "Quick add remembers the list."
    assert list(first["platforms"]) == ["linux-x86_64-appimage"]

    r = publish(package, "1.5.0", keys, site)
    assert r.returncode == 0, r.stderr
    both = manifest(site)
    assert both["version"] == "1.5.0" and both["notes"] == first["notes"]
    assert both["platforms"]["linux-x86_64-appimage"] == first["platforms"]["linux-x86_64-appimage"]
    assert both["platforms"]["linux-x86_64-deb"]["url"] == f"{URL}/api/linux-app/tavori_1.5.0_amd64.deb"
    assert both["platforms"]["linux-x86_64-appimage"]["url"] == f"{URL}/api/linux-app/Tavori-1.5.0-x86_64.AppImage"

    # RFC 3339, in UTC, now.
    published = datetime.datetime.fromisoformat(both["pub_date"])
    assert published.utcoffset() == datetime.timedelta(0)
    assert before <= published <= datetime.datetime.now(datetime.timezone.utc)

    for key, original in (("linux-x86_64-appimage", image), ("linux-x86_64-deb", package)):
        entry = both["platforms"][key]
        served = site / os.path.basename(entry["url"])
        assert served.read_bytes() == original.read_bytes()
        # The signature is the whole .minisig file, in the standard Base64 alphabet.
        assert base64.b64decode(entry["signature"]) == (site / (served.name + ".minisig")).read_bytes()
        comment = verify(served, entry["signature"], keys[1], tmp_path)
        assert "version:1.5.0" in comment.split("\t"), comment


@pytest.mark.parametrize("published,offered,accepted", [
    ("1.5.0", "1.4.9", False),
    ("1.5.0", "1.5.0-beta.2", False),       # a pre-release is lower than its release
    ("1.5.0-beta.2", "1.5.0", True),
    ("1.5.0-alpha.9", "1.5.0-alpha.10", True),  # numeric identifiers compare as numbers
    ("1.9.0", "1.10.0", True),
], ids=lambda v: str(v))
def test_only_a_newer_version_replaces_the_manifest(tmp_path, keys, published, offered, accepted):
    site = tmp_path / "site"
    assert publish(appimage(tmp_path, published), published, keys, site).returncode == 0
    before = (site / "latest.json").read_bytes()

    r = publish(appimage(tmp_path, offered), offered, keys, site)

    if accepted:
        assert r.returncode == 0, r.stderr
        # A new release starts a new manifest.
        assert manifest(site)["version"] == offered and list(manifest(site)["platforms"]) == ["linux-x86_64-appimage"]
    else:
        assert r.returncode != 0 and f"version {offered} is older than {published}" in r.stderr
        assert (site / "latest.json").read_bytes() == before
        assert not (site / f"Tavori-{offered}-x86_64.AppImage").exists()


def test_a_newer_release_drops_the_older_ones_packages_from_the_manifest(tmp_path, keys):
    site = tmp_path / "site"
    assert publish(appimage(tmp_path, "1.5.0"), "1.5.0", keys, site).returncode == 0
    assert publish(deb(tmp_path, "1.5.0"), "1.5.0", keys, site).returncode == 0
    r = publish(deb(tmp_path, "1.6.0"), "1.6.0", keys, site)
    assert r.returncode == 0, r.stderr
    assert manifest(site)["version"] == "1.6.0"
    assert list(manifest(site)["platforms"]) == ["linux-x86_64-deb"]


def test_the_same_package_kind_is_not_published_twice_for_one_version(tmp_path, keys):
    site = tmp_path / "site"
    assert publish(deb(tmp_path, "1.5.0"), "1.5.0", keys, site).returncode == 0
    before = (site / "latest.json").read_bytes()
    r = publish(deb(tmp_path, "1.5.0"), "1.5.0", keys, site)
    assert r.returncode != 0 and "already offers a deb package of version 1.5.0" in r.stderr
    assert (site / "latest.json").read_bytes() == before


def test_a_signature_that_does_not_verify_writes_no_manifest(tmp_path, keys):
    """Checked against the key the copies carry (TAVORI_PUBKEY) when it is not the signing one."""
    other = tmp_path / "other"
    other.mkdir()
    subprocess.run(["minisign", "-G", "-W", "-s", other / "k", "-p", other / "k.pub"], check=True, capture_output=True)
    site = tmp_path / "site"
    for env, options in (({"TAVORI_PUBKEY": base64.b64encode((other / "k.pub").read_bytes()).decode()}, {}),
                         ({}, {"pubkey": other / "k.pub"})):
        r = publish(appimage(tmp_path, "1.5.0"), "1.5.0", keys, site, env=env, **options)
        assert r.returncode != 0 and "checking the signature" in r.stderr, r.stderr
        assert not (site / "latest.json").exists()
        assert not (site / "Tavori-1.5.0-x86_64.AppImage").exists()
    # The right key in TAVORI_PUBKEY: published.
    r = publish(appimage(tmp_path, "1.5.0"), "1.5.0", keys, site,
                env={"TAVORI_PUBKEY": base64.b64encode(keys[1].read_bytes()).decode()})
    assert r.returncode == 0, r.stderr


@pytest.mark.parametrize("make,version,message", [
    (lambda tmp: tmp / "notes.txt", "1.5.0", "neither a Debian package nor an AppImage"),
    (lambda tmp: deb(tmp, "1.4.0"), "1.5.0", "is not the amd64 package of version 1.5.0"),
    (lambda tmp: appimage(tmp, "1.5.0"), "1.5", "is not a semantic version"),
], ids=["unknown-kind", "deb-of-another-version", "not-a-version"])
def test_what_is_not_a_package_of_the_version_is_refused(tmp_path, keys, make, version, message):
    (tmp_path / "notes.txt").write_text("not a package\n")
    site = tmp_path / "site"
    r = publish(make(tmp_path), version, keys, site)
    assert r.returncode != 0 and message in r.stderr, r.stderr
    assert not (site / "latest.json").exists()


def test_an_rpm_is_left_alone(tmp_path, keys):
    """Copies from the .rpm are updated by their package manager: the manifest offers no .rpm, and a
    site that offers a release stays as it is."""
    site = tmp_path / "site"
    assert publish(appimage(tmp_path, "1.5.0"), "1.5.0", keys, site).returncode == 0
    before = {p.name: p.read_bytes() for p in site.iterdir()}
    rpm = tmp_path / "tavori-1.5.0-1.x86_64.rpm"
    # An RPM package's lead: its magic, format 3.0, a binary package.
    rpm.write_bytes(b"\xed\xab\xee\xdb\x03\x00\x00\x00" + b"tavori-1.5.0-1".ljust(88, b"\0"))
    r = publish(rpm, "1.5.0", keys, site)
    assert r.returncode != 0 and "is an .rpm, which the manifest has no platform for" in r.stderr, r.stderr
    assert {p.name: p.read_bytes() for p in site.iterdir()} == before


@pytest.mark.parametrize("url,base", [
    ("https://plan.example.org", "https://plan.example.org/api/linux-app/"),
    ("https://plan.example.org/", "https://plan.example.org/api/linux-app/"),
    ("https://example.org/plan/", "https://example.org/plan/api/linux-app/"),
    ("https://example.org/plan", "https://example.org/api/linux-app/"),
])
def test_download_addresses_sit_beside_the_manifest_on_the_home_server(tmp_path, keys, url, base):
    """The copies fetch the manifest from the address joined with api/linux-app/latest.json."""
    site = tmp_path / "site"
    assert publish(appimage(tmp_path, "1.5.0", url=url), "1.5.0", keys, site, url=url).returncode == 0
    assert manifest(site)["platforms"]["linux-x86_64-appimage"]["url"] == base + "Tavori-1.5.0-x86_64.AppImage"


@pytest.mark.parametrize("kind", ["appimage", "deb"])
@pytest.mark.parametrize("built,message", [
    ({"url": "https://other.example.org"},
     "was built for https://other.example.org, not for https://plan.example.org (--url)"),
    ({"url": "https://plan.example.org/other/"},
     "was built for https://plan.example.org/other/, not for https://plan.example.org (--url)"),
    ({"built": "1.4.9"}, "was built as version 1.4.9, not 1.5.0 (--version)"),
    ({"key": "other"}, "was built to trust the public key with key ID"),
], ids=["another-server", "another-path", "another-version", "another-key"])
def test_a_package_built_for_another_release_is_refused(tmp_path, keys, kind, built, message):
    """What the program inside carries decides: the file's name and the .deb's control file may say
    1.5.0 for plan.example.org while the program was built otherwise."""
    if built.get("key"):
        built = dict(built, key=make_keys(tmp_path / "other")[1])
    package = (appimage if kind == "appimage" else deb)(tmp_path, "1.5.0", **built)
    site = tmp_path / "site"
    r = publish(package, "1.5.0", keys, site)
    assert r.returncode != 0 and message in r.stderr, r.stderr
    assert not (site / "latest.json").exists()
    assert not (site / package.name).exists()


def test_equal_forms_of_the_address_are_the_same_server(tmp_path, keys):
    """Built for the address with its slash, published with the address without it: the manifest is
    where the copies look for it."""
    site = tmp_path / "site"
    r = publish(appimage(tmp_path, "1.5.0", url=URL + "/"), "1.5.0", keys, site)
    assert r.returncode == 0, r.stderr


def test_a_program_without_a_build_record_is_refused(tmp_path, keys):
    package = appimage(tmp_path, "1.5.0")
    (tmp_path / "appdir-1.5.0" / "usr" / "bin" / "tavori").write_bytes(b"\x7fELF" + bytes(200))
    subprocess.run(["mksquashfs", tmp_path / "appdir-1.5.0", tmp_path / "image.squashfs", "-root-owned", "-noappend",
                    "-quiet", "-no-progress"], check=True, capture_output=True)
    package.write_bytes(package.read_bytes()[:64] + (tmp_path / "image.squashfs").read_bytes())
    r = publish(package, "1.5.0", keys, tmp_path / "site")
    assert r.returncode != 0 and "carries no build record" in r.stderr, r.stderr


def test_only_the_trusted_public_key_proves_a_signature(tmp_path, keys):
    """Without the copies' public key nothing is published (a key made from the secret key would prove
    only that the signature is consistent), and a secret key other than the trusted one's is named."""
    other = make_keys(tmp_path / "other")
    site = tmp_path / "site"
    r = publish(appimage(tmp_path, "1.5.0"), "1.5.0", keys, site, env={"TAVORI_PUBKEY": ""})
    assert r.returncode != 0 and "give the public key that the copies trust" in r.stderr, r.stderr
    assert not (site / "latest.json").exists()

    r = publish(appimage(tmp_path, "1.5.0"), "1.5.0", (other[0], keys[1]), site)
    assert r.returncode != 0, r.stderr
    assert f"the secret key {other[0]}" in r.stderr and "is not the one whose public key the copies trust" in r.stderr
    assert not (site / "latest.json").exists()
    assert not (site / "Tavori-1.5.0-x86_64.AppImage").exists()
