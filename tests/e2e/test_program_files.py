"""Where a program of the build tree takes its own files from: only the build tree's folders, never
the ones that lie one level above the folder it runs from. A build tree in a shared folder (/tmp/b)
has that folder (/tmp) beside it, where any user may create lib/tavori/web-extensions and
share/locale. Here the built program is copied into a folder of the test's own, with such a library
and such a catalogue planted beside it."""
import os
import shutil
import subprocess

from harness import program

GERMAN = {"LANGUAGE": "de", "LC_ALL": None, "LANG": "C.UTF-8"}
PLANTED_LINE = "planted page-process library loaded"

LIBRARY = r"""
#include <stdio.h>
__attribute__((constructor)) static void planted(void) {
    fprintf(stderr, "%s\n", "PLANTED_LINE");
}
""".replace("PLANTED_LINE", PLANTED_LINE)

CATALOGUE = """msgid ""
msgstr "Content-Type: text/plain; charset=UTF-8\\n"

msgid "Open Tavori"
msgstr "Planted text"

msgid "Quit Tavori"
msgstr "Planted text"
"""


def planted_tree(root):
    """root/b/tavori, a copy of the built program, and beside it root/lib/... and root/share/..."""
    os.makedirs(os.path.join(root, "b"))
    copy = os.path.join(root, "b", "tavori")
    shutil.copy2(program("http"), copy)
    extensions = os.path.join(root, "lib", "tavori", "web-extensions")
    os.makedirs(extensions)
    source = os.path.join(root, "planted.c")
    with open(source, "w") as f:
        f.write(LIBRARY)
    subprocess.run(["cc", "-shared", "-fPIC", "-o", os.path.join(extensions, "libplanted.so"), source],
                   check=True, capture_output=True, timeout=120)
    messages = os.path.join(root, "share", "locale", "de", "LC_MESSAGES")
    os.makedirs(messages)
    po = os.path.join(root, "planted.po")
    with open(po, "w") as f:
        f.write(CATALOGUE)
    subprocess.run(["msgfmt", "-o", os.path.join(messages, "tavori.mo"), po], check=True, capture_output=True,
                   timeout=60)
    return copy


def test_a_built_program_takes_nothing_from_the_folder_above_its_own(desktop, service, tray_host, launch):
    copy = planted_tree(os.path.join(desktop.tmp, "shared"))
    app = launch(path=copy, env=desktop.env(**GERMAN))
    service.wait_report(lambda r: r.get("event") == "load")
    item = tray_host.item(app.pid)
    # The build tree's catalogue speaks, not the planted one.
    labels = [e.get("label") for e in item.layout()]
    assert labels[0] == "Tavori öffnen" and labels[-1] == "Tavori beenden", labels
    # The build tree's page-process library carries the page's calls; the planted one never ran.
    assert service.run_js("return (await window.__TAVORI__.invoke('update_status')).canUpdate;") is False
    assert PLANTED_LINE not in app.stderr()
    assert app.alive()
