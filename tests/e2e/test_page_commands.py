"""The page bridge: what the service's page may call, what it is told, and what reaches the desktop."""
import json
import os
import subprocess
import time

import pytest

from harness import SERVICE_URL, PageError, wait_until

SERVICE_ORIGIN = SERVICE_URL.rstrip("/")


def open_service(service, launch, **kw):
    app = launch(**kw)
    service.wait_report(lambda r: r.get("event") == "load")
    return app


def invoke(service, command, args=None):
    """The answer of window.__TAVORI__.invoke in the service's page, or PageError with its text."""
    call = f"window.__TAVORI__.invoke({json.dumps(command)}" + (f", {json.dumps(args)})" if args is not None else ")")
    return service.run_js(f"return await {call};")


def rejection(service, command, args=None):
    with pytest.raises(PageError) as raised:
        invoke(service, command, args)
    return raised.value.args[0]


NO_MANAGER = {"app": "Tavori for Linux", "version": "0.1.1557", "canUpdate": False, "ready": None, "finish": None}


def test_the_commands_answer(desktop, service, launch, notifications):
    app = open_service(service, launch)
    assert invoke(service, "plugin:notification|is_permission_granted") is True
    assert invoke(service, "plugin:notification|request_permission") == "granted"
    assert invoke(service, "update_status") == NO_MANAGER
    assert invoke(service, "check_for_updates") == NO_MANAGER
    assert invoke(service, "finish_update") is None
    # Member order is part of the answer: the page sees the object as the program wrote it.
    assert service.run_js("return JSON.stringify(await window.__TAVORI__.invoke('update_status'));") == \
        '{"app":"Tavori for Linux","version":"0.1.1557","canUpdate":false,"ready":null,"finish":null}'
    assert app.alive()
    assert app.stderr() == ""


def test_refused_calls_are_told_why(desktop, service, launch, notifications):
    app = open_service(service, launch)
    for command in ("plugin:notification|register_listener", "plugin:notification|register_action_types",
                    "plugin:window|close", "plugin:event|listen", "open_devtools", "Quit", "quit "):
        assert rejection(service, command, {}) == f"Command {command} not allowed by ACL"
    assert rejection(service, "plugin:notification|notify") == \
        "invalid args `options` for command `notify`: command notify missing required key options"
    assert rejection(service, "plugin:notification|notify", {"options": {"id": 2 ** 32}}).startswith(
        "invalid args `options` for command `notify`: ")
    assert notifications.calls() == []
    assert app.alive()


def test_a_page_notification_becomes_one_notify_call(desktop, service, launch, notifications):
    open_service(service, launch)
    assert service.run_js("new Notification('Plan the week', { body: 'It starts at 09:00.', tag: 'x', "
                          "icon: 'ignored', silent: true }); return Notification.permission;") == "granted"
    [call] = notifications.wait_calls(1)
    assert call == ["tavori", 0, "tavori", "Plan the week", "It starts at 09:00.", [], {}, -1]
    assert service.run_js("return await Notification.requestPermission();") == "granted"


@pytest.mark.parametrize("options, summary, body, icon, hints", [
    ({}, "Tavori", "", "tavori", {}),
    ({"title": "Tea", "sound": "bell"}, "Tea", "", "tavori", {"sound-name": "bell"}),
    ({"title": "Tea", "icon": "/usr/share/icons/tea.png"}, "Tea", "", "/usr/share/icons/tea.png", {}),
    ({"title": None, "body": None, "id": 7, "extra": {"a": 1}, "unknown": [1]}, "Tavori", "", "tavori", {}),
], ids=["empty", "sound", "icon", "nulls-and-extras"])
def test_notify_options_reach_the_desktop(desktop, service, launch, notifications, options, summary, body, icon,
                                          hints):
    open_service(service, launch)
    assert invoke(service, "plugin:notification|notify", {"options": options}) is None
    [call] = notifications.wait_calls(1)
    assert call == ["tavori", 0, icon, summary, body, [], hints, -1]


def test_the_same_id_twice_gives_two_notifications_and_a_missing_server_loses_them_quietly(
        desktop, service, launch, notifications):
    app = open_service(service, launch)
    for _ in range(2):
        assert invoke(service, "plugin:notification|notify", {"options": {"id": 1, "title": "Once"}}) is None
    assert [c[3] for c in notifications.wait_calls(2)] == ["Once", "Once"]
    notifications.stop()
    assert invoke(service, "plugin:notification|notify", {"options": {"title": "Lost"}}) is None
    assert service.run_js("new Notification('Lost too'); return 1;") == 1
    assert app.alive()
    assert app.stderr() == ""


def threads(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def test_a_server_that_never_answers_holds_no_thread_and_the_next_server_gets_the_next_notification(
        desktop, service, launch):
    from notification_server import NAME, NotificationServer
    out_path = os.path.join(desktop.tmp, "silent.txt")
    with open(out_path, "w") as out:
        silent = desktop.spawn(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "silent_notification_server.py"),
                                desktop.bus_address], stdin=subprocess.PIPE, stdout=out, text=True)

    def said(word):
        with open(out_path) as f:
            return [l.strip() for l in f].count(word)

    wait_until(lambda: said("owned"), timeout=20, what="the silent server")
    app = open_service(service, launch)
    # The first one brings up whatever a notification needs once; the count starts after it.
    assert invoke(service, "plugin:notification|notify", {"options": {"title": "First"}}) is None
    wait_until(lambda: said("Notify") == 1, timeout=20, what="the first Notify call")
    before = threads(app.pid)

    for i in range(40):
        assert invoke(service, "plugin:notification|notify", {"options": {"title": f"Reminder {i}"}}) is None
    wait_until(lambda: said("Notify") == 41, timeout=20, what="41 Notify calls")
    # Forty unanswered calls, and no thread waits for any of them.
    assert threads(app.pid) <= before + 2
    # The page goes on being answered meanwhile.
    assert invoke(service, "plugin:notification|is_permission_granted") is True
    assert invoke(service, "update_status") == NO_MANAGER

    # The hung server gives up its name with every call still open; a working one takes it.
    silent.stdin.write("release\n")
    silent.stdin.flush()
    wait_until(lambda: said("released"), timeout=20, what="the name released")
    server = NotificationServer(desktop).start()
    try:
        assert invoke(service, "plugin:notification|notify", {"options": {"title": "Next", "body": "in time"}}) is None
        [call] = server.wait_calls(1)
        assert call == ["tavori", 0, "tavori", "Next", "in time", [], {}, -1]
    finally:
        server.stop()
        silent.stdin.close()
    assert app.alive()
    assert app.stderr() == ""


MARKUP_BODY = 'Join <a href="https://example.invalid/">the call</a> & <b>bring</b> tea'


@pytest.mark.parametrize("capabilities, body", [
    (["body", "body-markup"],
     "Join &lt;a href=\"https://example.invalid/\"&gt;the call&lt;/a&gt; &amp; &lt;b&gt;bring&lt;/b&gt; tea"),
    (["body"], MARKUP_BODY),
    (["actions", "body"], MARKUP_BODY),
], ids=["markup-server", "plain-server", "plain-server-with-actions"])
def test_a_body_stays_text_on_a_server_that_reads_markup(desktop, service, launch, capabilities, body):
    from notification_server import NotificationServer
    server = NotificationServer(desktop, capabilities=capabilities).start()
    try:
        open_service(service, launch)
        assert invoke(service, "plugin:notification|notify",
                      {"options": {"title": "<b>Stand-up</b> & co", "body": MARKUP_BODY}}) is None
        [call] = server.wait_calls(1)
        # The summary is plain text on every server; only the body is read as markup.
        assert call[3] == "<b>Stand-up</b> & co"
        assert call[4] == body
    finally:
        server.stop()
