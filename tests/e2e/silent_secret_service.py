"""A Secret Service that takes every call and does not answer it, as a hung one would.

Run as: silent_secret_service.py BUS_ADDRESS. Prints "owned" once it has the name and, for every call
it takes, the call's name ("GetAll", "SearchItems", ...). A line "fail" on its standard input answers
every call it holds, and every later one at once, with an error, as a store that cannot help; "hold"
goes back to holding them."""
import dbus
import dbus.service

from silent_bus_service import serve

NAME = "org.freedesktop.secrets"
PATH = "/org/freedesktop/secrets"
SERVICE = "org.freedesktop.Secret.Service"
PROPERTIES = "org.freedesktop.DBus.Properties"


class Failed(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.Failed"


class Silent(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.held = []
        self.failing = False

    def take(self, name, error):
        print(name, flush=True)
        if self.failing:
            error(Failed("the store cannot help"))
        else:
            self.held.append(error)

    def fail_all(self):
        self.failing = True
        held, self.held = self.held, []
        for error in held:
            error(Failed("the store cannot help"))

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}", async_callbacks=("reply", "error"))
    def GetAll(self, interface, reply, error):
        self.take("GetAll", error)

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v", async_callbacks=("reply", "error"))
    def Get(self, interface, name, reply, error):
        self.take("Get", error)

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao", async_callbacks=("reply", "error"))
    def SearchItems(self, attributes, reply, error):
        self.take("SearchItems", error)

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo", async_callbacks=("reply", "error"))
    def OpenSession(self, algorithm, value, reply, error):
        self.take("OpenSession", error)

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}", async_callbacks=("reply", "error"))
    def GetSecrets(self, items, session, reply, error):
        self.take("GetSecrets", error)

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o", async_callbacks=("reply", "error"))
    def ReadAlias(self, name, reply, error):
        self.take("ReadAlias", error)


if __name__ == "__main__":
    serve(NAME, Silent, {"fail": lambda bus, silent: silent.fail_all(),
                         "hold": lambda bus, silent: setattr(silent, "failing", False)})
