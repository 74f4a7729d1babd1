#!/usr/bin/env bash
# The translation catalogues (po/), with the GNU gettext tools:
#   tools/translations.sh pot      writes po/tavori.pot, the template, from every marked text
#   tools/translations.sh update   the template, then each po/LANG.po merged with it (new texts
#                                  arrive untranslated, changed ones fuzzy: translate them)
#   tools/translations.sh check    fails unless the template holds exactly the marked texts and
#                                  every catalogue compiles (msgfmt --check) and translates every
#                                  text, none of them fuzzy (the test command runs this)
# Marked texts: _("..."), N_("...") and C_("context", "...") in src/ (src/core/i18n.h), the
# translatable keys of packaging/tavori.desktop and the summary and description of
# packaging/tavori.metainfo.xml.
set -euo pipefail
cd "$(dirname "$0")/.."

template() {  # template FILE
  local sources
  sources=$(find src -name '*.cpp' -o -name '*.h' | LC_ALL=C sort)
  # shellcheck disable=SC2086
  xgettext --from-code=UTF-8 --language=C++ --keyword=_ --keyword=N_ --keyword=C_:1c,2 \
    --add-comments=TRANSLATORS: --add-location=file -o "$1" $sources
  xgettext --join-existing --language=Desktop --add-location=file -o "$1" packaging/tavori.desktop
  xgettext --join-existing --add-location=file -o "$1" packaging/tavori.metainfo.xml
  # The header: the joins above write xgettext's placeholders back; the template belongs to no
  # language, and its charset is UTF-8, as every catalogue's.
  sed -i -e '1,4c\# Tavori for Linux: the texts it shows, for translators (tools/translations.sh, po/README.md).\
# Copyright (C) 2026 the Tavori authors' \
    -e 's/^"Project-Id-Version: .*/"Project-Id-Version: Tavori\\n"/' \
    -e 's/^"Report-Msgid-Bugs-To: .*/"Report-Msgid-Bugs-To: packages@tavori.example.org\\n"/' \
    -e '/^"POT-Creation-Date: /d' -e 's/charset=CHARSET/charset=UTF-8/' "$1"
}

work=$(mktemp -d "${TMPDIR:-/tmp}/tavori-po.XXXXXX")
trap 'rm -rf "$work"' EXIT

case ${1:-} in
  pot)
    template po/tavori.pot ;;
  update)
    template po/tavori.pot
    for lang in $(cat po/LINGUAS); do
      msgmerge --quiet --update --backup=none --previous po/"$lang".po po/tavori.pot
    done ;;
  check)
    template "$work/tavori.pot"
    failed=0
    # The committed template must hold the same texts: a marked text that never reached it would
    # reach no translator.
    if ! msgcmp --use-untranslated po/tavori.pot "$work/tavori.pot" 2>"$work/cmp" ||
       ! msgcmp --use-untranslated "$work/tavori.pot" po/tavori.pot 2>>"$work/cmp"; then
      echo "po/tavori.pot is not the template of today's marked texts (run tools/translations.sh update):" >&2
      cat "$work/cmp" >&2
      failed=1
    fi
    for lang in $(cat po/LINGUAS); do
      if ! msgfmt --check --check-accelerators=_ -o /dev/null po/"$lang".po 2>"$work/msgfmt"; then
        echo "po/$lang.po does not compile:" >&2
        cat "$work/msgfmt" >&2
        failed=1
      fi
      msgmerge --quiet --no-fuzzy-matching -o "$work/$lang.po" po/"$lang".po "$work/tavori.pot"
      for what in untranslated only-fuzzy; do
        msgattrib --"$what" --no-obsolete --no-wrap -o "$work/$lang.$what" "$work/$lang.po"
        # msgattrib writes no file when nothing is left.
        if [ -s "$work/$lang.$what" ] && grep -q '^msgid "[^"]' "$work/$lang.$what"; then
          echo "po/$lang.po has ${what#only-} texts:" >&2
          grep '^msgid "[^"]' "$work/$lang.$what" >&2
          failed=1
        fi
      done
    done
    [ $failed -eq 0 ] && echo "every catalogue (po/LINGUAS: $(tr '\n' ' ' <po/LINGUAS)) translates every marked text" ;
    exit $failed ;;
  *)
    sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
    exit 2 ;;
esac
