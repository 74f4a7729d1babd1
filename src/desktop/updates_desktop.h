// The update manager's place in the desktop program: its notifications, tray entries, standard-error
// lines and restart, and the page's update commands.
#pragma once

#include "url.h"

#include <memory>
#include <string>

namespace tavori {

class Bridge;
class ClientCertificates;
class HomeServerPasswords;
class Notifier;
class ProgramActions;
class Tray;
class Updates;
struct UpdateEntry;

// The application makes it before the window and the tray; only a copy packaged as AppImage or
// .deb gets a manager. Main thread only: the manager runs on the main loop.
class DesktopUpdates {
public:
    // `notifier` shows its notices and `program` restarts the program; the manager answers the
    // home server's prompts and certificate requests as the window does, from `passwords` and
    // `certificates`. Each outlives it.
    DesktopUpdates(ProgramActions& program, Notifier& notifier, HomeServerPasswords& passwords,
                   ClientCertificates& certificates);
    ~DesktopUpdates();
    DesktopUpdates(const DesktopUpdates&) = delete;
    DesktopUpdates& operator=(const DesktopUpdates&) = delete;

    // In setup before the window loads the service, so that the page's update commands (through
    // `bridge`) see the manager from the first load on. Makes the manager when this copy can update.
    void prepare(const Url& service, Bridge& bridge);

    // Once the tray exists: the manager's entries go into its menu (an entry made ready before it
    // existed is added now), the tray's update items reach the manager, and the schedule starts.
    // `tray` outlives the manager's work, which stop() ends.
    void start(Tray& tray);

    // Once the event loop has ended: what the manager has in flight is cancelled and its schedule
    // ends; a worker that writes files is not waited for.
    void stop();

private:
    void show_notice(const std::string& title, const std::string& body);

    ProgramActions& program_;
    Notifier& notifier_;
    HomeServerPasswords& passwords_;
    ClientCertificates& certificates_;
    std::unique_ptr<Updates> updates_;
    // The tray is built after the window, while a page's check may already have made an update
    // ready: an entry waits here until the menu exists.
    Tray* tray_ = nullptr;
    std::unique_ptr<UpdateEntry> waiting_entry_;
};

}  // namespace tavori
