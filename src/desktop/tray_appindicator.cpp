#include "tray_appindicator.h"

#include "actions.h"
#include "session_bus.h"
#include "activation.h"
#include "config.h"
#include "glib_ptr.h"
#include "icon_gtk.h"
#include "main_thread.h"
#include "native_library.h"
#include "notifications_dbus.h"
#include "session_bus.h"
#include "tray_menu.h"
#include "window_gtk.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <optional>
#include <string_view>
#include <utility>

namespace tavori {

namespace {

// The few entry points of the indicator library that the tray uses, declared here so that the
// build needs no development package of a library the program loads only at run time.
typedef struct _AppIndicator AppIndicator;
constexpr const char* kCategoryApplicationStatus = "ApplicationStatus";  // the item's Category, as the protocol names it
constexpr int kStatusActive = 1;                                         // APP_INDICATOR_STATUS_ACTIVE

struct IndicatorLibrary {
    GType (*get_type)();
    void (*set_status)(AppIndicator*, int status);
    void (*set_menu)(AppIndicator*, GtkMenu*);
    void (*set_title)(AppIndicator*, const char*);
};

constexpr LibrarySymbol<GType()> kGetType{"app_indicator_get_type"};
constexpr LibrarySymbol<void(AppIndicator*, int)> kSetStatus{"app_indicator_set_status"};
constexpr LibrarySymbol<void(AppIndicator*, GtkMenu*)> kSetMenu{"app_indicator_set_menu"};
constexpr LibrarySymbol<void(AppIndicator*, const char*)> kSetTitle{"app_indicator_set_title"};

// The head of the indicator's class structure as both libraries' public headers lay it out: seven
// signal slots and a reserved one, then the two functions a subclass may override.
struct IndicatorClassHead {
    GObjectClass parent_class;
    void (*signal_slots[8])();
    void* (*fallback)(AppIndicator*);
    void (*unfallback)(AppIndicator*, void*);
};

bool defined_in_same_object(const void* a, const void* b) {
    Dl_info first{}, second{};
    return a && b && dladdr(a, &first) && dladdr(b, &second) && first.dli_fbase == second.dli_fbase;
}

// While no tray host is on the bus, the library falls back, a tenth of a second after it notices,
// to a GtkStatusIcon: an XEmbed icon that no current desktop shows. Its first update walks the icon
// theme's search path past the end of the array GTK hands it (libayatana-appindicator3 0.5.92): the
// program built with AddressSanitizer died there, reading zeroed memory up to the end of a
// mapping, and a plain one gets by only because malloc's bookkeeping after the array is not zero.
// The class lets a subclass replace that fallback; ours has none, so without a host the item just
// waits on the bus, and a host that comes later finds it as before. The slot is overridden only
// where the class is laid out as expected: the library's own fallback where the header puts it.
// The type is the process's once registered; a later tray (none in this program) finds it by name.
constexpr const char* kIndicatorTypeName = "TavoriTrayIndicator";

GType indicator_type(const IndicatorLibrary& indicator) {
    if (GType registered = g_type_from_name(kIndicatorTypeName)) return registered;
    const GType base = indicator.get_type();
    GTypeQuery query{};
    g_type_query(base, &query);
    const auto* head = static_cast<const IndicatorClassHead*>(g_type_class_ref(base));  // the type lives on
    const void* library = reinterpret_cast<const void*>(indicator.get_type);
    const bool as_expected = query.class_size >= sizeof(IndicatorClassHead) &&
                             defined_in_same_object(reinterpret_cast<const void*>(head->fallback), library) &&
                             defined_in_same_object(reinterpret_cast<const void*>(head->unfallback), library);
    if (!as_expected) return base;
    return g_type_register_static_simple(
        base, kIndicatorTypeName, query.class_size,
        [](gpointer klass, gpointer) { static_cast<IndicatorClassHead*>(klass)->fallback = nullptr; },
        query.instance_size, nullptr, GTypeFlags(0));
}

}  // namespace

struct Tray::State {
    ProgramActions& program;
    MainWindow& window;
    SessionBus& session;
    Notifier& notifier;
    std::optional<IndicatorLibrary> indicator;
    AppIndicator* item = nullptr;
    GtkMenu* menu = nullptr;
    GtkCheckMenuItem* login_item = nullptr;
    gulong login_handler = 0;
    LoginStart login;
    TrayUpdateActions update_actions;
    // The time of the menu event being handled, as the indicator host sent it: 0 when it sent none.
    guint32 event_time = 0;
    // The last token that the tray host handed over for the user's click (see take_activation_tokens),
    // until a choice that brings the window forward takes it.
    std::string activation_token;

    // The connection the library serves the item on, and what this tray follows there.
    GDBusConnection* bus = nullptr;
    guint log_handler = 0;
    guint token_filter = 0;
    guint host_watch = 0;
    guint item_poll_timer = 0;  // the wait before the next poll of the item, while one waits

    State(ProgramActions& program, MainWindow& window, SessionBus& session, Notifier& notifier)
        : program(program), window(window), session(session), notifier(notifier) {}

    std::string take_activation_token() { return std::exchange(activation_token, std::string()); }
};

using TrayState = Tray::State;

namespace {

// Indicator hosts read the icon from a file, so the compiled-in pixels go to a per-user one.
Status write_icon_file(const std::string& directory) {
    if (g_mkdir_with_parents(directory.c_str(), 0700) != 0)
        return Error{"couldn't create " + directory + ": " + g_strerror(errno)};
    gchar* png = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(application_icon().get(), &png, &size, "png", &error, nullptr))
        return Error{"couldn't encode the tray icon: " + take_error_text(error)};
    auto owned = adopt(png);
    std::string path = directory + "/tray-icon.png";
    if (!g_file_set_contents(path.c_str(), owned.get(), static_cast<gssize>(size), &error))
        return Error{"couldn't write the tray icon: " + take_error_text(error)};
    return {};
}

void default_check_for_updates(Notifier& notifier) {
    TrayNotice notice = cannot_update_notice(config::version);
    notifier.show(NotificationRequest{notice.title, notice.body, std::nullopt, std::nullopt, std::nullopt});
}

void set_login_tick(TrayState* tray, bool ticked) {
    // Setting the state emits "activate" again; the handler must not see its own change.
    g_signal_handler_block(tray->login_item, tray->login_handler);
    gtk_check_menu_item_set_active(tray->login_item, ticked);
    g_signal_handler_unblock(tray->login_item, tray->login_handler);
}

// Every menu choice, on the GUI thread. time: the menu event's, for the window manager (0: none).
void handle_tray_menu(TrayState* tray, TrayAction action, guint32 time) {
    expect_main_thread("a choice in the tray menu");
    switch (action) {
        case TrayAction::open: tray->window.show(time, tray->take_activation_token()); break;
        case TrayAction::quick_add: tray->program.quick_add(time, tray->take_activation_token()); break;
        case TrayAction::toggle_login: set_login_tick(tray, toggle_open_at_login(tray->login)); break;
        case TrayAction::check_for_updates:
            // The check returns at once; what it finds reaches the user as a notification.
            if (tray->update_actions.check)
                tray->update_actions.check();
            else
                default_check_for_updates(tray->notifier);
            break;
        case TrayAction::quit: tray->program.quit(); break;
        case TrayAction::install_update:
            if (tray->update_actions.install) tray->update_actions.install();
            break;
        case TrayAction::restart_update:
            if (tray->update_actions.restart) tray->update_actions.restart();
            break;
        case TrayAction::none: break;
    }
}

struct Choice {
    TrayState* tray;
    TrayAction action;
};

void on_choice(GtkMenuItem*, Choice* choice) {
    guint32 time = std::exchange(choice->tray->event_time, 0);
    handle_tray_menu(choice->tray, choice->action, time);
}

gulong connect_choice(GtkWidget* item, TrayState* tray, TrayAction action) {
    return g_signal_connect_data(item, "activate", G_CALLBACK(on_choice), new Choice{tray, action},
                                 [](gpointer p, GClosure*) { delete static_cast<Choice*>(p); }, GConnectFlags(0));
}

GtkWidget* make_entry(const TrayEntry& entry, TrayState* tray, GtkAccelGroup* accelerators) {
    if (entry.kind == TrayEntryKind::separator) return gtk_separator_menu_item_new();
    GtkWidget* item = entry.kind == TrayEntryKind::check_item ? gtk_check_menu_item_new_with_label(entry.label.c_str())
                                                              : gtk_menu_item_new_with_label(entry.label.c_str());
    if (entry.kind == TrayEntryKind::check_item)
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
    if (auto name = gtk_accelerator_name(entry.accelerator)) {
        // Shown beside the label (and exported to the indicator host). The group belongs to no
        // window, so the keys do nothing here: the shortcut and the page handle them.
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(name->c_str(), &key, &mods);
        if (key) gtk_widget_add_accelerator(item, "activate", accelerators, key, mods, GTK_ACCEL_VISIBLE);
    }
    gulong handler = connect_choice(item, tray, tray_action(entry.id));
    if (entry.id == "login") {
        tray->login_item = GTK_CHECK_MENU_ITEM(item);
        tray->login_handler = handler;
    }
    return item;
}

// The indicator library watches the watcher's bus name and fetches the session bus as two
// independent asynchronous steps. When the name's owner is known first, it hands a null connection
// to g_dbus_proxy_new (a GLib-GIO critical) and never registers the icon with the watcher, though
// it still exports the item once its bus arrives. With two CPU-bound processes beside it, between
// one start in sixty and one in fifteen did, even with the shared connection already open
// (libayatana-appindicator3 0.5.92). That message is the only sign of it, so the program listens
// for it and makes the missing registration itself, once the item answers on the bus. Everything
// else logged in that domain goes on to GLib's default handler unchanged.
//
// The library's own "connection-changed" signal is no substitute: started with its bus fetch held
// back (the tray test's preload, which loses the race every time) it never fired at all, in four
// starts out of four, while each of six ordinary starts fired it with TRUE. It could tell the fault
// only by its absence after some delay, which a slow start or a desktop without a watcher shows as
// well. This repair can go once every library the program loads registers with the watcher
// whichever of its two steps finishes first, that is, once the late-bus tray test passes without it.
constexpr const char* kItemPath = "/org/ayatana/NotificationItem/tavori";  // the library's, for id "tavori"
constexpr const char* kLostRegistration = "g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION (connection)' failed";
constexpr int kItemPolls = 300;  // 100 ms apart: the item appears as soon as the library has its bus

void register_item_with_watcher(TrayState* tray) {
    // No reply wanted: when the watcher has gone meanwhile, the library registers by itself once
    // one appears.
    g_dbus_connection_call(tray->bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                           "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                           g_variant_new("(s)", kItemPath), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                           nullptr);
}

// What one poll of the item hands to the next.
struct ItemPoll {
    TrayState* tray;
    int polls_left;
};

void register_item_when_exported(TrayState* tray, int polls_left) {
    g_dbus_connection_call(
        tray->bus, g_dbus_connection_get_unique_name(tray->bus), kItemPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Id"), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<ItemPoll> poll(static_cast<ItemPoll*>(data));
            auto reply = adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
            if (reply) return register_item_with_watcher(poll->tray);
            if (poll->polls_left <= 0) return;
            --poll->polls_left;
            TrayState* tray = poll->tray;
            tray->item_poll_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, 100, [](gpointer next) -> gboolean {
                auto* poll = static_cast<ItemPoll*>(next);
                poll->tray->item_poll_timer = 0;
                register_item_when_exported(poll->tray, poll->polls_left);
                return G_SOURCE_REMOVE;
            }, poll.release(), [](gpointer p) { delete static_cast<ItemPoll*>(p); });
        },
        new ItemPoll{tray, polls_left});
}

// GLib calls the handler on whichever thread logs; only the GUI thread's message is the tray's.
void watch_for_lost_registration(TrayState* tray) {
    tray->log_handler = g_log_set_handler(
        "GLib-GIO", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
            if (on_main_thread() && message && std::string_view(message) == kLostRegistration) {
                register_item_when_exported(static_cast<TrayState*>(data), kItemPolls);
                return;
            }
            g_log_default_handler(domain, level, message, nullptr);
        },
        tray);
}

// A tray host on Wayland hands the item a token of the user's click before it acts on it (Plasma
// does, through the method below, added to the StatusNotifierItem interface in 2022), and the
// compositor focuses our window only with it. The indicator library does not know the method, and
// the object it serves would answer that it does not exist; GDBus lets the connection's filters see
// every message before the objects do, so the call is answered here and goes no further. Filters
// run on the bus's worker thread and are expected to be quick: the token is handed to the GUI thread
// and kept there. It gets there before the click that follows it: both come in that order, and the
// click reaches the menu through the same main loop, queued behind the token.
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kProvideToken = "ProvideXdgActivationToken";

GDBusMessage* take_activation_tokens(GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        g_strcmp0(g_dbus_message_get_member(message), kProvideToken) != 0 ||
        g_strcmp0(g_dbus_message_get_interface(message), kItemInterface) != 0 ||
        g_strcmp0(g_dbus_message_get_path(message), kItemPath) != 0)
        return message;
    GVariant* body = g_dbus_message_get_body(message);
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) return message;  // the object's answer stands
    auto* tray = static_cast<TrayState*>(data);
    const char* token = nullptr;
    g_variant_get(body, "(&s)", &token);
    post_to_main([tray, token = usable_activation_token(token)]() mutable {
        expect_main_thread("the tray's token of a click");
        tray->activation_token = std::move(token);
    });
    if (!(g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED)) {
        auto reply = adopt(g_dbus_message_new_method_reply(message));
        g_dbus_connection_send_message(bus, reply.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    }
    adopt(message);  // a filter that keeps a message from going further releases it
    return nullptr;
}

// The indicator host's "clicked" event carries the time of the click, but the menu library that
// exports the menu activates our item without it. It keeps the exported item of each of our items
// under this key, and that item's "event" signal comes first, with the time: kept for the
// activation that follows at once.
constexpr const char* kExportedItemKey = "dbusmenu-gtk-parser-cached-item";

void keep_event_times(TrayState* tray) {
    auto children = adopt(gtk_container_get_children(GTK_CONTAINER(tray->menu)));
    for (GList* child = children.get(); child; child = child->next) {
        auto* exported = static_cast<GObject*>(g_object_get_data(G_OBJECT(child->data), kExportedItemKey));
        if (!exported || !g_signal_lookup("event", G_OBJECT_TYPE(exported))) continue;
        g_signal_connect(exported, "event",
                         G_CALLBACK(+[](GObject*, const char* name, GVariant*, guint time, TrayState* tray) -> gboolean {
                             expect_main_thread("the tray menu's event");
                             if (name && std::string_view(name) == "clicked") tray->event_time = time;
                             return FALSE;  // not handled: the library goes on to activate the item
                         }),
                         tray);
    }
}

// The desktop's tray host, followed for the window's sake: it decides whether closing can hide the
// window. The indicator library follows the same name for itself and registers the item whenever a
// host appears.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

void follow_tray_host(TrayState* tray) {
    tray->host_watch = g_bus_watch_name_on_connection(
        tray->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
            static_cast<TrayState*>(data)->window.set_tray_shown(true);
        },
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<TrayState*>(data)->window.set_tray_shown(false); },
        tray, nullptr);
}

}  // namespace

Tray::Tray(ProgramActions& program, MainWindow& window, SessionBus& bus, Notifier& notifier)
    : state_(std::make_unique<State>(program, window, bus, notifier)) {}

// Nothing the bus, the logger or the menu would call is left pointing at the tray. The item and its
// menu stay with the library and the toolkit, which end with the process, as the window does: the
// library would take the item off a bus that the desktop is about to see go anyway.
Tray::~Tray() {
    State* tray = state_.get();
    if (tray->item_poll_timer) g_source_remove(tray->item_poll_timer);
    if (tray->host_watch) g_bus_unwatch_name(tray->host_watch);
    if (tray->token_filter) g_dbus_connection_remove_filter(tray->bus, tray->token_filter);
    if (tray->log_handler) g_log_remove_handler("GLib-GIO", tray->log_handler);
    if (!tray->menu) return;
    auto children = adopt(gtk_container_get_children(GTK_CONTAINER(tray->menu)));
    for (GList* child = children.get(); child; child = child->next) {
        g_signal_handlers_disconnect_matched(child->data, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(on_choice), nullptr);
        if (auto* exported = static_cast<GObject*>(g_object_get_data(G_OBJECT(child->data), kExportedItemKey)))
            g_signal_handlers_disconnect_by_data(exported, tray);
    }
}

Status Tray::load_library() {
    require_main_thread("Tray::load_library");
    std::optional<IndicatorLibrary>& indicator = state_->indicator;
    if (indicator) return {};
    auto library = NativeLibrary::open_first({"libayatana-appindicator3.so.1", "libappindicator3.so.1",
                                              "libayatana-appindicator3.so", "libappindicator3.so"});
    if (!library)
        return Error{"Failed to load ayatana-appindicator3 or appindicator3 dynamic library\n" + library.error().text};
    IndicatorLibrary loaded{};
    for (const Status& bound : {library->bind(kGetType, loaded.get_type), library->bind(kSetStatus, loaded.set_status),
                                library->bind(kSetMenu, loaded.set_menu), library->bind(kSetTitle, loaded.set_title)})
        if (!bound) return bound;
    indicator = loaded;
    return {};
}

Status Tray::build(bool login_enabled, const LoginStart& login) {
    require_main_thread("Tray::build");
    if (Status loaded = load_library(); !loaded) return loaded;
    const std::string icon_directory = std::string(g_get_user_runtime_dir()) + "/tavori";
    if (Status written = write_icon_file(icon_directory); !written) return written;

    State* tray = state_.get();
    const IndicatorLibrary& indicator = *tray->indicator;
    tray->login = login;
    tray->menu = GTK_MENU(gtk_menu_new());
    g_object_ref_sink(tray->menu);
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    for (const TrayEntry& entry : tray_menu_entries(login_enabled))
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), make_entry(entry, tray, accelerators));
    gtk_widget_show_all(GTK_WIDGET(tray->menu));

    // The indicator library fetches the session bus asynchronously. Without the shared connection
    // already open, about one start in six lost the race described at watch_for_lost_registration;
    // opened first, far fewer do. The application's session connection stays open to the end.
    // The library serves the item on this connection too, so the tray host's tokens arrive here.
    if (GDBusConnection* bus = tray->session.now()) {
        tray->bus = bus;
        watch_for_lost_registration(tray);
        tray->token_filter = g_dbus_connection_add_filter(bus, take_activation_tokens, tray, nullptr);
        follow_tray_host(tray);
    }
    auto* item = static_cast<AppIndicator*>(g_object_new(indicator_type(indicator), "id", "tavori", "category",
                                                          kCategoryApplicationStatus, "icon-name", "tray-icon",
                                                          "icon-theme-path", icon_directory.c_str(), nullptr));
    if (!item) return Error{"couldn't create the tray icon"};
    tray->item = item;
    // The indicator protocol has no tooltip; hosts that show one fall back to the title.
    indicator.set_title(item, "Tavori");
    indicator.set_menu(item, tray->menu);
    keep_event_times(tray);
    indicator.set_status(item, kStatusActive);
    return {};
}

void Tray::insert_update_entry(UpdateFinish finish, std::string label) {
    require_main_thread("Tray::insert_update_entry");
    State* tray = state_.get();
    GtkWidget* separator = gtk_separator_menu_item_new();
    gtk_menu_shell_prepend(GTK_MENU_SHELL(tray->menu), separator);
    GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
    connect_choice(item, tray, tray_action(finish));
    gtk_menu_shell_prepend(GTK_MENU_SHELL(tray->menu), item);
    gtk_widget_show(separator);
    gtk_widget_show(item);
}

void Tray::set_update_actions(TrayUpdateActions actions) {
    require_main_thread("Tray::set_update_actions");
    state_->update_actions = std::move(actions);
}

}  // namespace tavori
