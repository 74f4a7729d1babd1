#!/usr/bin/env bash
# Installs every Debian package that building, running, testing and benchmarking Tavori need.
# Idempotent: packages already present are left as they are.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libglib2.0-dev
  nlohmann-json3-dev libx11-dev libgtest-dev googletest
  libsodium-dev libarchive-dev
  # the Secret Service, where the web engine keeps a home server's remembered password
  libsecret-1-dev
  # translations: msgfmt and xgettext (tools/translations.sh); appstream's rules tell msgfmt what
  # to translate in the AppStream metadata, and its appstreamcli checks the packages' copies
  gettext appstream
  # run time (loaded with dlopen, so not pulled in by the -dev packages)
  libayatana-appindicator3-1 xdg-utils
  # the page process's sandbox (the web engine runs them by their fixed paths)
  bubblewrap xdg-dbus-proxy
  # tests and the demo
  xvfb xauth xdotool x11-utils openbox dbus dbus-bin libglib2.0-bin
  python3 python3-dbusmock python3-gi python3-pytest gir1.2-glib-2.0 gir1.2-gdkpixbuf-2.0
  openssl ca-certificates desktop-file-utils imagemagick wmctrl
  minisign
  # a headless Wayland compositor for the Wayland session tests, and AT-SPI to press its close button
  weston at-spi2-core gir1.2-atspi-2.0
  # a real Secret Service, unlocked with a test password, for the remembered home-server password and
  # the client certificates' passwords
  gnome-keyring gir1.2-secret-1
  # the English dictionary the spell-checking test finds its marker with
  hunspell-en-us
  # window managers that the focus tests run under (about 210 MB with their libraries), and the
  # Wayland compositors of GNOME and Plasma with a Wayland client of the tests' own, which asks them
  # for activation tokens (the tests take the file capability off kwin_wayland with setcap)
  kwin-x11 mutter kwin-wayland libcap2-bin libwayland-dev wayland-protocols
  # fuzzing (tools/fuzz.sh): clang with libFuzzer and the sanitizers
  clang
  # packaging (tools/package.sh, tools/publish.sh) and its tests
  dpkg-dev lintian squashfs-tools libsquashfuse-dev libfuse3-dev libzstd-dev fuse3
  # the .rpm: rpmbuild, rpmsign with gpg, rpmlint, cpio for the tests to unpack it; and zlib's
  # static archive, linked into the program with libsodium's and libarchive's
  rpm rpmlint zlib1g-dev gpg gpg-agent cpio
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
