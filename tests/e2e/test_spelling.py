"""Text fields are spell-checked in the languages of the user's locale: a misspelt word gets the
engine's marker, seen as the suggestions in its context menu, and a correct word does not."""
import json

import pytest

import accessible
from harness import wait_until

PAGE = """<!doctype html><html><head><title>spelling</title><style>
input { position: absolute; left: 20px; width: 300px; font: 16px sans-serif; }
</style></head><body><input id="wrong" style="top: 20px"><input id="right" style="top: 80px">
<script>addEventListener('load', () => fetch('/report', { method: 'POST', body: '{"event": "load"}' }));</script>
</body></html>"""

# Where each field's first word is, in the window.
WORDS = {"wrong": (40, 32), "right": (40, 92)}


def start(desktop, service, launch, **env):
    service.route("/", PAGE)
    accessible.ready(desktop)
    app = launch(env=desktop.env(NO_AT_BRIDGE=None, **env))
    service.wait_report(lambda r: r.get("event") == "load", timeout=30)
    return app, app.window()


def type_into(desktop, service, window, field, text):
    x, y = WORDS[field]
    desktop.run(["xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1"])
    wait_until(lambda: service.run_js("return document.activeElement.id;") == field, what=f"#{field} to have focus")
    desktop.run(["xdotool", "type", "--delay", "20", text])
    wait_until(lambda: service.run_js(f"return document.getElementById('{field}').value;") == text,
               what=f"#{field} to hold the text")


def context_menu(desktop, app, window, field):
    x, y = WORDS[field]
    desktop.run(["xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "3"])
    items = json.loads(accessible.run(desktop, "menu", app.pid))
    desktop.key("Escape")
    accessible.run(desktop, "nomenu", app.pid)
    return items


@pytest.mark.parametrize("env", [
    {"LANG": "en_US.UTF-8"},
    # A language without a dictionary here is passed over, the next one serves.
    {"LANGUAGE": "xx_YY:en_US", "LANG": "de_DE.UTF-8"},
], ids=["LANG", "LANGUAGE with a language that has no dictionary"])
def test_a_misspelt_word_gets_suggestions_and_a_correct_one_none(desktop, service, launch, env):
    app, window = start(desktop, service, launch, **env)
    type_into(desktop, service, window, "wrong", "Thiss ")
    type_into(desktop, service, window, "right", "wrong ")
    wrong = context_menu(desktop, app, window, "wrong")
    assert "This" in wrong and "Learn Spelling" in wrong
    right = context_menu(desktop, app, window, "right")
    assert "Learn Spelling" not in right and "Copy" in right
    assert app.alive()


def test_no_language_of_the_locale_no_marker(desktop, service, launch):
    app, window = start(desktop, service, launch, LANG="C.UTF-8")
    type_into(desktop, service, window, "wrong", "Thiss ")
    assert "Learn Spelling" not in context_menu(desktop, app, window, "wrong")
