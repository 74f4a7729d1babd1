#!/usr/bin/env bash
# Packages Tavori for one home server, built in Release with the same settings as a build:
#   TAVORI_URL=https://plan.example.org TAVORI_PUBKEY=<base64 minisign public key> tools/package.sh [--version X.Y.Z]
# and writes into dist/:
#   tavori_<version>_amd64.deb         made with dpkg-deb; /usr/bin/tavori marked deb
#   tavori-<version>-1.x86_64.rpm      made with rpmbuild (the rpm package); /usr/bin/tavori marked rpm
#   Tavori-<version>-x86_64.AppImage   the AppImage runtime (src/appimage) and a squashfs image of
#                                      the AppDir, made with mksquashfs; its program marked appimage
# Options:
#   --version X.Y.Z   the release's semantic version (default: the build's default version)
#   --out DIR         where the packages go (default: dist)
#   --build-dir DIR   the build tree (default: build-release, configured for Release when new). A
#                     tree that exists is reused as it is configured, the tests' tree for instance:
#                     the packaged program is a program of its own there (package/tavori, and
#                     package-deb/tavori for the .deb), so that the tree's other programs keep
#                     their settings.
# Environment: TAVORI_MAINTAINER, the packages' maintainer ("Name <address>");
#   TAVORI_RPM_SIGNING_KEY, the GnuPG key (an identifier in the caller's keyring, without a
#   passphrase or with an agent that has it) that signs the .rpm; without it the .rpm is unsigned;
#   TAVORI_HOMEPAGE, the home page that software centres and the Debian package name (default: the
#   home server's address, TAVORI_URL).
# Release notes: packaging/changelog (Debian's format). Its entries up to the packaged version become
# the changelogs of the Debian and RPM packages and the AppStream metadata's releases; a version
# without an entry gets one that names the home server.
# Prints the three package paths last: the .rpm, the .deb, the AppImage. Asks nothing: it can run
# from scripts.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

die() { echo "package.sh: $*" >&2; exit 1; }

version=""
out=$root/dist
build=$root/build-release
while [ $# -gt 0 ]; do
  case $1 in
    --version) [ $# -ge 2 ] || die "--version needs a value"; version=$2; shift 2 ;;
    --version=*) version=${1#*=}; shift ;;
    --out) [ $# -ge 2 ] || die "--out needs a value"; out=$2; shift 2 ;;
    --out=*) out=${1#*=}; shift ;;
    --build-dir) [ $# -ge 2 ] || die "--build-dir needs a value"; build=$2; shift 2 ;;
    --build-dir=*) build=${1#*=}; shift ;;
    -h|--help) sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown argument $1 (see --help)" ;;
  esac
done
[ -n "$version" ] || version=$(sed -n 's/^set(TAVORI_VERSION "\([^"]*\)".*/\1/p' CMakeLists.txt)
semver='^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$'
[[ $version =~ $semver ]] || die "the version must be a semantic version such as 1.4.0, not \"$version\""
# Debian sorts a pre-release below its release only when it is written with a tilde.
deb_version=${version/-/\~}

url=$(printf '%s' "${TAVORI_URL:-}" | sed 's/^[[:space:]]*//; s/[[:space:]]*$//')
[ -n "$url" ] || die "set TAVORI_URL to the home server's address (https://...): a package without one shows no planner"
pubkey=${TAVORI_PUBKEY:-}
[ -n "$pubkey" ] || die "set TAVORI_PUBKEY to the Base64 of the minisign public-key file that signs your updates"
# The key must be a whole minisign public-key file: a comment line, then the Ed25519 key line.
key_line=$(printf '%s' "$pubkey" | base64 -d 2>/dev/null | sed -n 2p) || true
[ "$(printf '%s' "$key_line" | base64 -d 2>/dev/null | head -c 2)" = "Ed" ] ||
  die "TAVORI_PUBKEY is not the Base64 of a minisign public-key file (base64 -w0 minisign.pub)"
maintainer=${TAVORI_MAINTAINER:-Tavori packagers <packages@tavori.example.org>}
homepage=$(printf '%s' "${TAVORI_HOMEPAGE:-$url}" | sed 's/^[[:space:]]*//; s/[[:space:]]*$//')
[[ $homepage =~ ^https?://[^[:space:]]+$ ]] || die "TAVORI_HOMEPAGE must be an http or https address, not \"$homepage\""

bash tools/setup-debian.sh >&2
for tool in cmake dpkg-deb dpkg-shlibdeps rpmbuild mksquashfs strip gzip msgfmt; do
  command -v "$tool" >/dev/null || die "$tool is missing (tools/setup-debian.sh installs it)"
done

# Build. The home server's address reaches CMake only as the packaged program's setting: in the
# environment it would also become the tree's own program's.
settings=(-DTAVORI_PACKAGE_URL="$url" -DTAVORI_PACKAGE_PUBKEY="$pubkey" -DTAVORI_PACKAGE_VERSION="$version")
if [ ! -f "$build/CMakeCache.txt" ]; then
  # Debian's hardening flags, as a Debian build would set them (without debugging data: the
  # packages carry none).
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS | sed 's/\(^\| \)-g\( \|$\)/ /')"
  cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS | sed 's/\(^\| \)-g\( \|$\)/ /')"
  settings+=(-DCMAKE_BUILD_TYPE=Release -DTAVORI_BUILD_TESTS=OFF -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags"
             -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)")
  command -v ccache >/dev/null && settings+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
env -u TAVORI_URL cmake -S . -B "$build" "${settings[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target tavori_package_config_program tavori_package_deb_program \
  tavori-package-kind tavori-appimage-runtime translations >&2
runtime=$build/tavori-appimage-runtime
[ -x "$runtime" ] || die "the AppImage runtime was not built (needs libsquashfuse-dev, libfuse3-dev, libzstd-dev)"
mark() { "$build/tavori-package-kind" set "$1" "$2"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tavori-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# The program, without its debugging data: the AppImage's and the .rpm's with libsodium and
# libarchive linked in (their sonames differ between distributions), the .deb's with Debian's own,
# as Debian's policy asks (lintian: embedded-library).
program=$work/tavori
cp "$build/package/tavori" "$program"
strip --remove-section=.comment --remove-section=.note "$program"
deb_program=$work/deb-program
cp "$build/package-deb/tavori" "$deb_program"
strip --remove-section=.comment --remove-section=.note "$deb_program"
# The page process's half of the page bridge, which the program has the web engine load from
# lib/tavori/web-extensions beside it.
bridge=$work/libtavori-page-bridge.so
cp "$build/web-extensions/libtavori-page-bridge.so" "$bridge"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$bridge"
chmod 0644 "$bridge"
extensions=usr/lib/tavori/web-extensions

# What both packages carry besides the program, in the layout of /usr: the catalogues, the
# translated desktop entry, the icons of the hicolor theme and the AppStream metadata.
identifier=$(sed -n 's/^TAVORI_IDENTIFIER:STRING=//p' "$build/CMakeCache.txt")
[ -n "$identifier" ] || die "the build tree $build names no application identifier"
xml_text() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g'; }

# The release notes: the changelog's entries up to this version, newest first, with one for this
# version on top when the changelog has none.
notes=$work/notes
mkdir -p "$notes"
awk -v dir="$notes" '/^tavori \(/ { n++ } n { print > (dir "/" sprintf("%04d", n)) }' packaging/changelog
changelog=$work/changelog
if ! grep -q "^tavori ($deb_version)" packaging/changelog; then
  # The home server by its host: software centres take a bare address in release notes for a link
  # that the notes forgot to make.
  server=${url#*://}
  {
    printf 'tavori (%s) unstable; urgency=medium\n\n' "$deb_version"
    printf '  * Tavori %s for %s.\n\n' "$version" "${server%/}"
    printf ' -- %s  %s\n\n' "$maintainer" "$(LC_ALL=C date -R ${SOURCE_DATE_EPOCH:+-d @$SOURCE_DATE_EPOCH})"
  } >"$notes/0000"
fi
: >"$changelog"
releases="  <releases>"
for entry in "$notes"/*; do
  entry_version=$(sed -n '1s/^tavori (\([^)]*\)).*/\1/p' "$entry")
  dpkg --compare-versions "$entry_version" le "$deb_version" || continue
  cat "$entry" >>"$changelog"
  date=$(LC_ALL=C date -u -d "$(sed -n 's/^ -- .*  \(.*\)$/\1/p' "$entry")" +%F)
  items=$(awk '/^  \* / { if (item) print item; item = substr($0, 5) } /^    [^ ]/ { item = item " " substr($0, 5) }
               END { if (item) print item }' "$entry" | xml_text | sed 's|.*|          <li>&</li>|')
  releases+=$'\n'"    <release version=\"${entry_version/\~/-}\" date=\"$date\">"
  releases+=$'\n'"      <description translate=\"no\">"$'\n'"        <ul>"$'\n'"$items"$'\n'"        </ul>"
  releases+=$'\n'"      </description>"$'\n'"    </release>"
done
releases+=$'\n'"  </releases>"
# Strips the changelog's trailing blank line, which Debian's format does not end with.
sed -i -e :a -e '/^\n*$/{$d;N;ba' -e '}' "$changelog"

share=$work/share
metainfo=$share/metainfo/$identifier.metainfo.xml
install -d -m 0755 "$share/metainfo" "$share/applications"
IDENTIFIER=$identifier HOMEPAGE=$(printf '%s' "$homepage" | xml_text) RELEASES=$releases awk '
  function swap(text, from, to,   at) {
    while ((at = index(text, from)) > 0) text = substr(text, 1, at - 1) to substr(text, at + length(from))
    return text
  }
  /^ *<releases\/>$/ { print ENVIRON["RELEASES"]; next }
  { print swap(swap($0, "@IDENTIFIER@", ENVIRON["IDENTIFIER"]), "@HOMEPAGE@", ENVIRON["HOMEPAGE"]) }
' "$build/generated/tavori.metainfo.xml" >"$metainfo"
install -m 0644 "$build/generated/tavori.desktop" "$share/applications/tavori.desktop"
for mo in "$build"/locale/*/LC_MESSAGES/tavori.mo; do
  lang=$(basename "$(dirname "$(dirname "$mo")")")
  install -d -m 0755 "$share/locale/$lang/LC_MESSAGES"
  install -m 0644 "$mo" "$share/locale/$lang/LC_MESSAGES/tavori.mo"
done
for size in 16 24 32 48 64 128 256; do
  install -d -m 0755 "$share/icons/hicolor/${size}x${size}/apps"
  install -m 0644 "icons/${size}x${size}.png" "$share/icons/hicolor/${size}x${size}/apps/tavori.png"
done
install -d -m 0755 "$share/icons/hicolor/scalable/apps"
install -m 0644 icons/scalable.svg "$share/icons/hicolor/scalable/apps/tavori.svg"
chmod 0644 "$metainfo"

# The notices of the libraries linked into the program of the .rpm and the AppImage, which their
# licences ask to travel with it: the copyright files of the Debian packages they come from.
linked=$work/linked-licences
install -d -m 0755 "$linked"
for library in libsodium-dev:libsodium libarchive-dev:libarchive zlib1g-dev:zlib; do
  notice=/usr/share/doc/${library%%:*}/copyright
  [ -f "$notice" ] || die "$notice is missing (tools/setup-debian.sh installs ${library%%:*})"
  install -m 0644 "$notice" "$linked/${library#*:}.copyright"
done

# The Debian package ---------------------------------------------------------------------------
deb=$work/deb
doc=$deb/usr/share/doc/tavori
install -d -m 0755 "$deb/DEBIAN" "$deb/usr/bin" "$doc" "$deb/usr/share/man/man1"
install -m 0755 "$deb_program" "$deb/usr/bin/tavori"
mark "$deb/usr/bin/tavori" deb
install -d -m 0755 "$deb/$extensions"
install -m 0644 "$bridge" "$deb/$extensions/"
cp -R "$share/." "$deb/usr/share/"
install -m 0644 packaging/copyright "$doc/copyright"
# The AppArmor profile that lets the page sandbox start on Ubuntu; postinst puts it in place only
# where AppArmor can read it, prerm takes it back.
install -d -m 0755 "$deb/usr/share/tavori/apparmor"
install -m 0644 packaging/apparmor/tavori "$deb/usr/share/tavori/apparmor/tavori"
install -m 0755 packaging/postinst packaging/prerm "$deb/DEBIAN/"
gzip -9n <packaging/tavori.1 >"$deb/usr/share/man/man1/tavori.1.gz"
chmod 0644 "$deb/usr/share/man/man1/tavori.1.gz"
# A native package: its changelog is changelog.gz, in Debian's format.
gzip -9n <"$changelog" >"$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"

# Dependencies: the libraries the program links, as dpkg-shlibdeps finds them, and what it loads
# or runs by name: the tray's indicator library, libX11 for the desktop-wide shortcut, xdg-open,
# and what the web engine runs its page sandbox with.
mkdir -p "$work/shlibs/debian"
printf 'Source: tavori\n\nPackage: tavori\nArchitecture: amd64\n' >"$work/shlibs/debian/control"
shlibs=$(cd "$work/shlibs" && dpkg-shlibdeps -O -e"$deb/usr/bin/tavori" -e"$deb/$extensions/libtavori-page-bridge.so" 2>"$work/shlibdeps.log") ||
  { cat "$work/shlibdeps.log" >&2; die "dpkg-shlibdeps failed"; }
shlibs=${shlibs#shlibs:Depends=}
installed_size=$(du -k -s --apparent-size --exclude=DEBIAN "$deb" | cut -f1)
cat >"$deb/DEBIAN/control" <<EOF
Package: tavori
Version: $deb_version
Architecture: amd64
Maintainer: $maintainer
Installed-Size: $installed_size
Depends: $shlibs, libayatana-appindicator3-1 | libappindicator3-1, libx11-6, xdg-utils, bubblewrap, xdg-dbus-proxy
Section: misc
Priority: optional
Homepage: $homepage
Description: desktop home for the Tavori day planner
 Tavori is a day planner whose web app runs on your own home server. This
 program shows that planner in a native window that survives closing, keeps a
 tray icon so that reminders still arrive as desktop notifications, and offers
 a desktop-wide quick-add shortcut (Ctrl+Alt+Space), start at login and a
 remembered window. It speaks English, German, French, Spanish, Brazilian
 Portuguese and Italian.
 .
 This package is built for the home server $url and installs
 updates that the server offers when they are signed with its publisher's key.
EOF
(cd "$deb" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$deb/DEBIAN/md5sums"
chmod 0644 "$deb/DEBIAN/control" "$deb/DEBIAN/md5sums"
find "$deb" -type d -exec chmod 0755 {} +
deb_file=$out/tavori_${deb_version}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$deb" "$work/package.deb" >/dev/null
mv -f "$work/package.deb" "$deb_file"

# The RPM package -------------------------------------------------------------------------------
# The Debian package's files in the same places, but the licence where RPM distributions keep
# licences, the release notes in the package's header and no AppArmor profile (no RPM distribution
# confines programs with AppArmor's user-namespace rule). The requirements are the sonames that
# rpmbuild reads from the two ELF files, and libX11's, which the program loads by name; the tray's
# indicator library is recommended, as the program runs without it. No maintainer scripts: RPM
# distributions refresh menus and icon caches with file triggers of their own.
rpm_version=${version/-/\~}
rpm_tree=$work/rpm-files
install -d -m 0755 "$rpm_tree/usr/bin" "$rpm_tree/$extensions" "$rpm_tree/usr/share/licenses/tavori" \
  "$rpm_tree/usr/share/man/man1"
install -m 0755 "$program" "$rpm_tree/usr/bin/tavori"
mark "$rpm_tree/usr/bin/tavori" rpm
install -m 0644 "$bridge" "$rpm_tree/$extensions/"
cp -R "$share/." "$rpm_tree/usr/share/"
install -m 0644 packaging/copyright "$rpm_tree/usr/share/licenses/tavori/copyright"
install -m 0644 "$linked"/* "$rpm_tree/usr/share/licenses/tavori/"
install -m 0644 "$deb/usr/share/man/man1/tavori.1.gz" "$rpm_tree/usr/share/man/man1/tavori.1.gz"
# What it owns: its own directories and every file, the catalogues marked with their language.
rpm_files=$(cd "$rpm_tree" && {
  printf '%%dir /usr/lib/tavori\n%%dir /%s\n%%dir /usr/share/licenses/tavori\n' "$extensions"
  find usr -type f | LC_ALL=C sort | while read -r file; do
    case $file in
      usr/share/licenses/*) printf '%%license /%s\n' "$file" ;;
      usr/share/locale/*) lang=${file#usr/share/locale/}; printf '%%lang(%s) /%s\n' "${lang%%/*}" "$file" ;;
      *) printf '/%s\n' "$file" ;;
    esac
  done
})
# The release notes in RPM's form, newest first, as in the Debian package's changelog.
rpm_changelog=$(awk '
  /^tavori \(/ { v = $2; gsub(/[()]/, "", v); gsub(/~/, "-", v); n = 0; next }
  /^  \* / { items[++n] = "- " substr($0, 5); next }
  /^    [^ ]/ { items[n] = items[n] " " substr($0, 5); next }
  /^ -- / {
    who = $0; sub(/^ -- /, "", who); sub(/  .*$/, "", who)
    when = $0; sub(/^.*>  /, "", when)
    cmd = "LC_ALL=C date -u -d \"" when "\" \"+%a %b %d %Y\""; cmd | getline day; close(cmd)
    printf "* %s %s - %s-1\n", day, who, v
    for (i = 1; i <= n; i++) print items[i]
    print ""
  }' "$changelog")
rpm_top=$work/rpmbuild
# A text in the recipe rpmbuild reads, where % starts a macro.
spec_text() { printf '%s' "$1" | sed 's/%/%%/g'; }
install -d "$rpm_top/SPECS" "$rpm_top/RPMS"
cat >"$rpm_top/SPECS/tavori.spec" <<EOF
Name: tavori
Version: $rpm_version
Release: 1
Summary: Desktop home for a self-hosted day planner
Group: Applications/Productivity
License: LicenseRef-proprietary
URL: $(spec_text "$homepage")
Packager: $(spec_text "$maintainer")
Requires: libX11.so.6()(64bit)
Recommends: (libayatana-appindicator3.so.1()(64bit) or libappindicator3.so.1()(64bit))

# The page bridge's library is the program's own, never one for other packages.
%global __provides_exclude_from ^/usr/lib/tavori/.*\$
# The files as they are: already stripped, nothing generated beside them.
%global debug_package %{nil}
%global __os_install_post %{nil}
%global _build_id_links none
%global _binary_payload w6.xzdio

%description
Tavori is a day planner whose web app runs on your own home server. This
program shows that planner in a native window that survives closing, keeps a
tray icon so that reminders still arrive as desktop notifications, and offers
a desktop-wide quick-add shortcut (Ctrl+Alt+Space), start at login and a
remembered window. It speaks English, German, French, Spanish, Brazilian
Portuguese and Italian.

$(printf 'This package is built for the home server %s. It does not update itself: new versions come as new packages from the same publisher.' "$(spec_text "$url")" | fold -s -w 76 | sed 's/ *$//')

%install
cp -a '$rpm_tree/.' '%{buildroot}/'

%files
$rpm_files

%changelog
$rpm_changelog
EOF
rpm_file=$out/tavori-${rpm_version}-1.x86_64.rpm
rpmbuild -bb --quiet --target x86_64 --define "_topdir $rpm_top" --define "_build_name_fmt tavori.rpm" \
  "$rpm_top/SPECS/tavori.spec" >"$work/rpmbuild.log" 2>&1 || { cat "$work/rpmbuild.log" >&2; die "rpmbuild failed"; }
if [ -n "${TAVORI_RPM_SIGNING_KEY:-}" ]; then
  command -v gpg >/dev/null || die "gpg is missing (tools/setup-debian.sh installs it)"
  # Debian's rpm looks for a gpg2 that Debian does not have.
  rpmsign --addsign --define "__gpg $(command -v gpg)" --define "_gpg_name $TAVORI_RPM_SIGNING_KEY" \
    "$rpm_top/RPMS/tavori.rpm" </dev/null >"$work/rpmsign.log" 2>&1 ||
    { cat "$work/rpmsign.log" >&2; die "rpmsign could not sign the .rpm with the GnuPG key $TAVORI_RPM_SIGNING_KEY"; }
fi
mv -f "$rpm_top/RPMS/tavori.rpm" "$rpm_file"

# The AppImage ---------------------------------------------------------------------------------
# The AppDir: AppRun, the desktop entry and the icon at its root, the program in usr/bin, the page
# bridge's library in usr/lib/tavori and the rest in usr/share, as in the Debian package. GTK,
# WebKitGTK and the other libraries come from the host (README: "What the AppImage needs").
app=$work/AppDir
install -d -m 0755 "$app/usr/bin"
install -m 0755 "$program" "$app/usr/bin/tavori"
mark "$app/usr/bin/tavori" appimage
install -d -m 0755 "$app/$extensions"
install -m 0644 "$bridge" "$app/$extensions/"
install -m 0755 packaging/AppRun "$app/AppRun"
install -d -m 0755 "$app/usr/share"
cp -R "$share/." "$app/usr/share/"
install -d -m 0755 "$app/usr/share/licenses/tavori"
install -m 0644 packaging/copyright "$linked"/* "$app/usr/share/licenses/tavori/"
# The program finds its catalogues beside itself, in usr/share/locale: never the host's.
install -m 0644 "$share/applications/tavori.desktop" "$app/tavori.desktop"
install -m 0644 icons/icon.png "$app/tavori.png"
ln -s tavori.png "$app/.DirIcon"
mksquashfs "$app" "$work/image.squashfs" -comp zstd -root-owned -noappend -no-xattrs -quiet -no-progress >/dev/null
appimage_file=$out/Tavori-${version}-x86_64.AppImage
cat "$runtime" "$work/image.squashfs" >"$work/package.AppImage"
chmod 0755 "$work/package.AppImage"
# The runtime finds the image where its own ELF data ends; make sure that is where it was put.
[ "$("$work/package.AppImage" --appimage-offset)" = "$(stat -c %s "$runtime")" ] ||
  die "the AppImage runtime does not find its image at the end of its ELF data"
mv -f "$work/package.AppImage" "$appimage_file"

echo "Tavori $version for $url:" >&2
ls -l "$rpm_file" "$deb_file" "$appimage_file" >&2
echo "$rpm_file"
echo "$deb_file"
echo "$appimage_file"
