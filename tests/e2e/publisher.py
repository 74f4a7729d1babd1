"""A test publisher: signs packages with minisign the way a release is signed (the trusted comment
carries version:<v>), and puts a release manifest and its packages on a home server."""
import base64
import json
import os
import shutil
import subprocess
import tempfile

from harness import build_dir, e2e_dir

KEYS = os.path.join(build_dir(), "e2e", "keys")
SECRET_KEY = os.path.join(KEYS, "publisher.key")
MANIFEST_PATH = "/api/linux-app/latest.json"


def package_kind_tool():
    return os.path.join(build_dir(), "tavori-package-kind")


def release_program(version):
    """The program built for the tests' HTTPS home server as this release (1.4.0 or 1.5.0)."""
    return os.path.join(e2e_dir(), f"release-{version}", "tavori")


def packaged_copy(version, kind, dest):
    """A copy of a release's program at dest, marked as this kind of package, mode 0755."""
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    shutil.copyfile(release_program(version), dest)
    os.chmod(dest, 0o755)
    subprocess.run([package_kind_tool(), "set", dest, kind], check=True, capture_output=True)
    return dest


def sign(data, trusted_comment, legacy=False, secret_key=SECRET_KEY):
    """The Base64 text of a minisign signature file over data."""
    work = tempfile.mkdtemp(prefix="tavori-sign-")
    try:
        path = os.path.join(work, "package")
        with open(path, "wb") as f:
            f.write(data)
        argv = ["minisign", "-S", "-s", secret_key, "-m", path, "-t", trusted_comment]
        if legacy:
            argv.append("-l")
        subprocess.run(argv, check=True, capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
        with open(path + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()
    finally:
        shutil.rmtree(work, ignore_errors=True)


class Release:
    """One release on a home server: its manifest and the packages it names."""

    def __init__(self, service, origin):
        self.service = service
        self.origin = origin.rstrip("/")

    def publish(self, version, packages, manifest_version=None, extra=None):
        """packages: {platform key: (file name, bytes)}; each is signed for `version`."""
        platforms = {}
        for key, (name, data) in packages.items():
            path = f"/releases/{name}"
            self.service.route(path, data, content_type="application/octet-stream")
            platforms[key] = {"url": self.origin + path, "signature": sign(data, f"version:{version}")}
        manifest = {"version": manifest_version or version, "notes": "Test release",
                    "pub_date": "2026-12-14T08:00:00Z", "platforms": platforms}
        manifest.update(extra or {})
        self.serve_manifest(manifest)
        return manifest

    def serve_manifest(self, manifest, status=200):
        body = json.dumps(manifest) if not isinstance(manifest, (str, bytes)) else manifest
        self.service.route(MANIFEST_PATH, body, status=status, content_type="application/json")

    def manifest_requests(self):
        return self.service.requests.count(MANIFEST_PATH)

    def downloads(self, name):
        return self.service.requests.count(f"/releases/{name}")
