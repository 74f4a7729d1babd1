#!/usr/bin/env bash
# Publishes a package for the home server's copies to update from: signs it with minisign, its
# trusted comment carrying version:<version>, and writes or updates the release manifest.
#   tools/publish.sh --package dist/Tavori-1.5.0-x86_64.AppImage --version 1.5.0 \
#                    --secret-key ~/keys/tavori.key --url https://plan.example.org
# Options:
#   --package FILE      a .deb from tools/package.sh (platform "linux-x86_64-deb") or an AppImage
#                       ("linux-x86_64-appimage"), told apart by their contents. An .rpm is refused:
#                       the manifest has no platform for it, it is offered as a download
#   --version X.Y.Z     the version the package was built as
#   --secret-key FILE   the minisign secret key; kept outside the repository
#   --url ADDRESS       the home server's address, as given to the build (TAVORI_URL)
#   --pubkey FILE       the public key that the copies trust, as given to the build; required, here or
#                       as TAVORI_PUBKEY (its Base64 form, as the build takes it)
#   --dir DIR           what the home server serves as api/linux-app/ (default: dist/api/linux-app):
#                       the package, its .minisig and latest.json are written here
#   --notes TEXT        release notes for the manifest
# The package's program carries the version, the address and the public key it was built with; each
# must be the one given here, and the signature must verify with that public key: a release that the
# copies would not find, or would refuse, is never published.
# The version must be newer than the manifest's (semantic-version precedence), or the same version
# when the manifest does not carry this kind of package yet: one release carries both packages. A
# newer version starts a new manifest. Every signature in the manifest is checked with minisign -V
# against the files in DIR before the manifest is written. Asks nothing when the key has no
# password (minisign -G -W).
set -euo pipefail
read -r -d '' program <<'PY' || true
import argparse, base64, binascii, datetime, io, json, os, re, shutil, struct, subprocess, sys, tarfile, tempfile, time
from urllib.parse import quote, urljoin, urlsplit

SEMVER = re.compile(r"^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)"
                    r"(?:-((?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*)(?:\.(?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*))*))?"
                    r"(?:\+([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?$")
KINDS = {"deb": "linux-x86_64-deb", "appimage": "linux-x86_64-appimage"}
# What the program carries of its build: this prefix, then its version, service address and public
# key, each ended by a NUL (src/core/config.cpp.in).
BUILD_RECORD = b"<<tavori-build>>\0"
PROGRAM = "usr/bin/tavori"


def fail(text):
    sys.exit(f"publish.sh: {text}")


def parse_version(text):
    m = SEMVER.match(text.lstrip("v"))
    if not m:
        return None
    major, minor, patch, pre, build = m.groups()
    return int(major), int(minor), int(patch), pre.split(".") if pre else [], build.split(".") if build else []


def compare_identifiers(a, b):
    """Identifier lists compared one by one: numeric ones numerically and below alphanumeric ones."""
    for x, y in zip(a, b):
        if x == y:
            continue
        if x.isdigit() and y.isdigit():
            return -1 if int(x) < int(y) else 1
        if x.isdigit() != y.isdigit():
            return -1 if x.isdigit() else 1
        return -1 if x < y else 1
    return (len(a) > len(b)) - (len(a) < len(b))


def compare(a, b):
    """Semantic Versioning 2.0.0 precedence, build metadata last, as the program compares."""
    if a[:3] != b[:3]:
        return -1 if a[:3] < b[:3] else 1
    if a[3] != b[3]:
        if not a[3] or not b[3]:
            return 1 if not a[3] else -1
        return compare_identifiers(a[3], b[3])
    return compare_identifiers(a[4], b[4])


def kind_of(path):
    """The package's kind from its first bytes, as the program recognises what it downloads."""
    with open(path, "rb") as f:
        head = f.read(32)
    if head.startswith(b"!<arch>\n") and head[8:21] == b"debian-binary":
        return "deb"
    if head.startswith(b"\xed\xab\xee\xdb"):
        return "rpm"
    if head.startswith(b"\x7fELF") and head[8:11] == b"AI\x02":
        return "appimage"
    return None


def packed_program(path, kind):
    """The program file inside the package: usr/bin/tavori of the .deb's files, or of the AppImage's
    squashfs image, which starts where the runtime's ELF data ends (as the runtime finds it)."""
    if kind == "deb":
        r = subprocess.run(["dpkg-deb", "--fsys-tarfile", path], capture_output=True)
        if r.returncode != 0:
            fail(f"{path} can't be read with dpkg-deb: {r.stderr.decode(errors='replace').strip()}")
        with tarfile.open(fileobj=io.BytesIO(r.stdout)) as tar:
            for member in tar:
                if member.isfile() and member.name.lstrip("./") == PROGRAM:
                    return tar.extractfile(member).read()
        return None
    with open(path, "rb") as f:
        header = f.read(64)
        shoff, = struct.unpack_from("<Q", header, 0x28)
        shentsize, shnum = struct.unpack_from("<HH", header, 0x3A)
        offset = shoff + shentsize * shnum
        f.seek(offset)
        if f.read(4) != b"hsqs":
            fail(f"{path} holds no squashfs image where its runtime ends (offset {offset})")
    if not shutil.which("unsquashfs"):
        fail("unsquashfs is missing (squashfs-tools; tools/setup-debian.sh installs it)")
    r = subprocess.run(["unsquashfs", "-o", str(offset), "-cat", path, PROGRAM], capture_output=True)
    return r.stdout if r.returncode == 0 else None


def build_record(path, kind):
    """(version, service address, Base64 public key) that the package's program was built with."""
    program = packed_program(path, kind)
    if program is None:
        fail(f"{path} holds no program at {PROGRAM}")
    # The record itself, and any copy that debugging data keeps of it: all must agree.
    records = set()
    at = program.find(BUILD_RECORD)
    while at >= 0:
        fields = program[at + len(BUILD_RECORD):].split(b"\0", 3)[:3]
        try:
            if len(fields) == 3 and parse_version(fields[0].decode()):
                records.add(tuple(field.decode() for field in fields))
        except UnicodeDecodeError:
            pass
        at = program.find(BUILD_RECORD, at + 1)
    if len(records) != 1:
        fail(f"the program in {path} carries no build record to read its version and address from; "
             "package it with this tree's tools/package.sh")
    return records.pop()


def key_line(text):
    """The decoded key or signature line (the second line) of a minisign file's text."""
    lines = text.splitlines()
    try:
        return base64.b64decode(lines[1], validate=True) if len(lines) > 1 else b""
    except binascii.Error:
        return b""


def key_id(line):
    """The key ID as minisign prints it: the 8 bytes after the algorithm, as a little-endian number."""
    return f"{struct.unpack_from('<Q', line, 2)[0]:016X}" if len(line) >= 10 else "?"


def trusted_public_key(option):
    """The text of the public-key file that the copies trust: --pubkey, else TAVORI_PUBKEY."""
    if option:
        try:
            with open(option, "rb") as f:
                data = f.read()
        except OSError as e:
            fail(f"can't read the public key {option}: {e.strerror}")
        what = option
    elif os.environ.get("TAVORI_PUBKEY"):
        try:
            data = base64.b64decode(os.environ["TAVORI_PUBKEY"].strip(), validate=True)
        except binascii.Error:
            data = b""
        what = "TAVORI_PUBKEY"
    else:
        fail("give the public key that the copies trust, as the build was given it: --pubkey FILE or "
             "TAVORI_PUBKEY (Base64). The signature is checked with it; a key made from the secret key "
             "would prove nothing")
    text = data.decode("utf-8", errors="replace")
    line = key_line(text)
    if len(line) != 42 or line[:2] != b"Ed":
        fail(f"{what} is not a minisign public key")
    return text, line


def minisign(*args, what):
    r = subprocess.run(["minisign", *args], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if r.returncode != 0:
        fail(f"{what} failed: {(r.stderr or r.stdout).strip()}")
    return r.stdout


def verify(package, signature_text, pubkey_file, version, work):
    """minisign -V over the package with the signature as the manifest carries it (Base64 of the
    .minisig file); the trusted comment must name the version."""
    sig = os.path.join(work, "check.minisig")
    with open(sig, "wb") as f:
        f.write(base64.b64decode(signature_text, validate=True))
    comment = minisign("-V", "-p", pubkey_file, "-m", package, "-x", sig, "-Q",
                       what=f"checking the signature of {os.path.basename(package)}").strip()
    if f"version:{version}" not in comment.split("\t"):
        fail(f"the signature of {os.path.basename(package)} does not name version {version} ({comment!r})")


def main():
    p = argparse.ArgumentParser(prog="tools/publish.sh", description="Sign a package and publish it in latest.json.")
    p.add_argument("--package", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--secret-key", required=True)
    p.add_argument("--url", required=True)
    p.add_argument("--pubkey")
    p.add_argument("--dir", default=os.path.join("dist", "api", "linux-app"))
    p.add_argument("--notes")
    a = p.parse_args()

    version = a.version.lstrip("v")
    parsed = parse_version(version)
    if not parsed:
        fail(f"{a.version!r} is not a semantic version such as 1.5.0")
    if not os.path.isfile(a.package):
        fail(f"no package at {a.package}")
    if not os.path.isfile(a.secret_key):
        fail(f"no secret key at {a.secret_key}")
    kind = kind_of(a.package)
    if kind == "rpm":
        # A copy installed from the .rpm is updated by its package manager, never by the manifest.
        fail(f"{a.package} is an .rpm, which the manifest has no platform for: offer it as a download beside "
             "the AppImage instead (README, \"Offering the .rpm\")")
    if not kind:
        fail(f"{a.package} is neither a Debian package nor an AppImage")
    if kind == "deb":
        fields = subprocess.run(["dpkg-deb", "-f", a.package, "Version", "Architecture"], capture_output=True,
                                text=True, check=True).stdout
        want = f"Version: {version.replace('-', '~', 1)}\nArchitecture: amd64\n"
        if fields != want:
            fail(f"{a.package} is not the amd64 package of version {version}:\n{fields}")
    url = a.url.strip()
    scheme = urlsplit(url).scheme
    if scheme not in ("https", "http") or not urlsplit(url).netloc:
        fail(f"{url!r} is not the address of a home server (https://...)")
    if scheme != "https":
        print(f"publish.sh: warning: copies only fetch updates over https, not from {url}", file=sys.stderr)
    trusted_text, trusted_line = trusted_public_key(a.pubkey)

    # The package must be the one its copies will take: built as this version, for this address.
    base = urljoin(url if urlsplit(url).path else url + "/", "api/linux-app/")
    built_version, built_url, built_key = build_record(a.package, kind)
    if built_version != version:
        fail(f"{a.package} was built as version {built_version}, not {version} (--version)")
    built_url = built_url.strip()
    if urljoin(built_url if urlsplit(built_url).path else built_url + "/", "api/linux-app/") != base:
        fail(f"{a.package} was built for {built_url}, not for {url} (--url): its copies look for updates there")

    os.makedirs(a.dir, exist_ok=True)
    manifest_path = os.path.join(a.dir, "latest.json")
    manifest = None
    if os.path.exists(manifest_path):
        try:
            with open(manifest_path) as f:
                manifest = json.load(f)
            current_text = manifest.get("version", manifest.get("name"))
            current = parse_version(current_text)
            if not current or not isinstance(manifest.get("platforms", {}), dict):
                raise ValueError("no semantic version or no platforms object")
        except (OSError, ValueError, AttributeError) as e:
            fail(f"{manifest_path} is not a manifest this command wrote ({e}); move it away to start anew")
        order = compare(parsed, current)
        if order < 0:
            fail(f"version {version} is older than {current_text}, which {manifest_path} already offers")
        if order == 0:
            if KINDS[kind] in manifest.get("platforms", {}):
                fail(f"{manifest_path} already offers a {kind} package of version {current_text}")
        else:
            manifest = None

    name = os.path.basename(a.package)
    with tempfile.TemporaryDirectory(dir=a.dir, prefix=".publish-") as work:
        # Sign a copy in the published directory's file system, so that it can be moved into place.
        staged = os.path.join(work, name)
        shutil.copyfile(a.package, staged)
        os.chmod(staged, 0o644)
        sig = staged + ".minisig"
        trusted = f"timestamp:{int(time.time())}\tfile:{name}\tversion:{version}"
        minisign("-S", "-s", a.secret_key, "-m", staged, "-x", sig, "-t", trusted, what="signing")
        with open(sig, "rb") as f:
            signature = base64.b64encode(f.read()).decode()

        pubkey_file = os.path.join(work, "public.key")
        with open(pubkey_file, "w") as f:
            f.write(trusted_text)
        made_with = key_line(base64.b64decode(signature).decode("utf-8", errors="replace"))
        if made_with[2:10] != trusted_line[2:10]:
            fail(f"checking the signature of {name} failed: the secret key {a.secret_key} (key ID "
                 f"{key_id(made_with)}) is not the one whose public key the copies trust (key ID "
                 f"{key_id(trusted_line)}); nothing was published")

        entry = {"url": base + quote(name), "signature": signature}
        if manifest is None:
            manifest = {"version": version, "platforms": {}}
        manifest["pub_date"] = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).isoformat()
        if a.notes is not None:
            manifest["notes"] = a.notes
        manifest["platforms"][KINDS[kind]] = entry
        text = json.dumps(manifest, indent=2) + "\n"

        # What is about to be written is checked as a copy will check it: every entry's signature,
        # read back from the manifest text, over the file it names.
        for key, platform in json.loads(text)["platforms"].items():
            file_name = os.path.basename(urlsplit(platform["url"]).path)
            local = staged if key == KINDS[kind] else os.path.join(a.dir, file_name)
            if not platform["url"].startswith(base) or not os.path.isfile(local):
                fail(f"the manifest's {key} package {platform['url']} is not in {a.dir}; it can't be checked")
            verify(local, platform["signature"], pubkey_file, version, work)

        # The package's own copies will check their next update with the key built into them.
        try:
            built_line = key_line(base64.b64decode(built_key, validate=True).decode("utf-8", errors="replace"))
        except binascii.Error:
            built_line = b""
        if built_line != trusted_line:
            fail(f"{a.package} was built to trust the public key with key ID {key_id(built_line)}, not the given "
                 f"one ({key_id(trusted_line)}): its copies would refuse the releases signed for them")

        os.replace(staged, os.path.join(a.dir, name))
        os.replace(sig, os.path.join(a.dir, name + ".minisig"))
        with open(os.path.join(work, "latest.json"), "w") as f:
            f.write(text)
        os.chmod(os.path.join(work, "latest.json"), 0o644)
        os.replace(os.path.join(work, "latest.json"), manifest_path)
    print(f"Published {name} as {KINDS[kind]} of {version}: {entry['url']}", file=sys.stderr)
    print(manifest_path)


main()
PY
exec /usr/bin/python3 -c "$program" "$@"
