"""The program in the user's language, as a German desktop meets it: the tray's menu on the bus, the
notice a tray check sends, the certificate page and the page of a build without a home server. In
the C.UTF-8 locale, without LANGUAGE, every one of them is the English of today. The locale is
C.UTF-8 in both: glibc takes LANGUAGE in any locale but the plain C one, so no German locale needs
to be installed for a German catalogue to be used."""
import pytest

from harness import HTTPS_PORT, wait_until
from inspector import Inspector
from test_certificate_trouble import TITLE, TlsServer, certificates, free_port, text  # noqa: F401
from test_tray import running_version

GERMAN = {"LANGUAGE": "de"}
C_LOCALE = {"LC_ALL": None, "LANG": "C.UTF-8", "LANGUAGE": None}

LANGUAGES = {
    "de": (GERMAN, {
        "labels": ["Tavori öffnen", "Schnell hinzufügen", None, "Beim Anmelden öffnen",
                   "Nach Aktualisierungen suchen…", None, "Tavori beenden"],
        "notice": ("Tavori kann sich nicht selbst aktualisieren",
                   "Diese Kopie ({v}) wurde nicht aus dem AppImage oder dem .deb-Paket installiert."),
        "title": "Tavori kann den Dienst nicht überprüfen",
        "problem": "Es ist abgelaufen.",
        "retry": "Erneut versuchen",
        "lang": "de",
        "no service": "Diese Kopie von Tavori wurde ohne die Adresse eines Heimservers (TAVORI_URL) gebaut.",
    }),
    "C": (C_LOCALE, {
        "labels": ["Open Tavori", "Quick add", None, "Open at login", "Check for Updates\u2026", None,
                   "Quit Tavori"],
        "notice": ("Tavori can't update itself",
                   "This copy ({v}) wasn't installed from the AppImage or the .deb."),
        "title": TITLE,
        "problem": "It has expired.",
        "retry": "Try again",
        "lang": "en",
        "no service": "This copy of Tavori was built without a home server address (TAVORI_URL).",
    }),
}


@pytest.mark.parametrize("language", LANGUAGES)
def test_the_tray_and_an_update_notice_speak_the_users_language(
        desktop, service, tray_host, notifications, launch, language):
    env, want = LANGUAGES[language]
    app = launch(env=desktop.env(**env))
    service.wait_report(lambda r: r.get("event") == "load")
    item = tray_host.item(app.pid)
    assert [e.get("label") for e in item.layout()] == want["labels"]
    # A copy run from the build tree cannot update itself, and a tray check says so.
    item.click(want["labels"][4])
    title, body = want["notice"]
    assert [(c[3], c[4]) for c in notifications.wait_calls(1)] == [(title, body.format(v=running_version()))]
    assert app.stderr() == ""


@pytest.mark.parametrize("language", LANGUAGES)
def test_the_certificate_page_speaks_the_users_language(desktop, launch, certificates, language):  # noqa: F811
    env, want = LANGUAGES[language]
    crt, key, fingerprint = certificates["expired"]
    server = TlsServer(crt, key)
    port = free_port()
    try:
        app = launch("https", env=desktop.env(WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{port}", **env))
        app.window()
        page = Inspector(port)
        try:
            wait_until(lambda: page.evaluate("document.title") == want["title"], timeout=30, interval=0.2,
                       what="the certificate page")
            assert want["problem"] in text(page, "problems")
            assert text(page, "retry") == want["retry"]
            assert text(page, "fingerprint") == fingerprint
        finally:
            page.close()
        # What goes to standard error stays English, for logs and bug reports. The inspector is the
        # test's: the sandboxed page process, with no network of its own, may say it cannot reach it.
        program_lines = "".join(line for line in app.stderr().splitlines(keepends=True)
                                if "RemoteInspector failed to connect" not in line)
        assert program_lines == (f"Couldn't verify the certificate of localhost:{HTTPS_PORT}: It was not issued by a "
                                "certificate authority that this computer trusts (a self-signed certificate or a "
                                "private authority).\n")
    finally:
        server.stop()


@pytest.mark.parametrize("language", LANGUAGES)
def test_the_page_of_a_build_without_a_home_server_speaks_the_users_language(desktop, launch, language):
    env, want = LANGUAGES[language]
    port = free_port()
    launch("noservice", env=desktop.env(WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{port}", **env)).window()
    page = Inspector(port)
    try:
        page.wait_for_page("tavori://localhost/")
        assert wait_until(lambda: page.evaluate("document.body && document.body.innerText"), timeout=20,
                          what="the page's text").strip() == want["no service"]
        assert page.evaluate("document.documentElement.lang") == want["lang"]
    finally:
        page.close()
