// The update manager's schedule and shared checks through UpdateHost, without a display or a
// network: the home server is a loopback socket of the test's own that takes each connection and then
// says nothing, so that a check lasts exactly until the test closes it, and then fails. The manager
// lives on a thread that runs a main loop, as it lives on the GUI thread in the program.
#include "updates.h"

#include <gio/gio.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavori {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A loopback listener that never answers what it accepts.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "no loopback listener";
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(fd_); }

    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

    // The next connection, once a check opens one; -1 when none comes within `wait`.
    int accept_within(std::chrono::milliseconds wait) {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(wait.count())) != 1) return -1;
        return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A thread that runs a main loop of its own for as long as the process: the manager's thread.
class LoopThread {
public:
    static LoopThread& the() {
        static auto* loop = new LoopThread;
        return *loop;
    }

    // Runs `work` on the loop's thread and returns once it has run.
    void run(std::function<void()> work) {
        std::promise<void> ran;
        auto job = std::make_shared<std::function<void()>>([&] {
            work();
            ran.set_value();
        });
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (**static_cast<std::shared_ptr<std::function<void()>>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<std::function<void()>>(job),
            [](gpointer data) { delete static_cast<std::shared_ptr<std::function<void()>>*>(data); });
        ran.get_future().wait();
    }

    std::thread::id id() const { return id_; }

private:
    LoopThread() : context_(g_main_context_new()) {
        std::promise<std::thread::id> started;
        std::thread([this, &started] {
            g_main_context_push_thread_default(context_);
            GMainLoop* loop = g_main_loop_new(context_, FALSE);
            started.set_value(std::this_thread::get_id());
            g_main_loop_run(loop);
        }).detach();
        id_ = started.get_future().get();
    }

    GMainContext* context_;
    std::thread::id id_;
};

// What the manager told the host, in order, with the time it was told.
struct Told {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<Clock::time_point, std::string>> lines;  // log lines and notification titles
    int elsewhere = 0;  // host calls that came on any thread but the manager's

    void add(const std::string& line) {
        std::lock_guard hold(lock);
        lines.emplace_back(Clock::now(), line);
        if (std::this_thread::get_id() != LoopThread::the().id()) ++elsewhere;
        changed.notify_all();
    }
    // The time of the first line that begins with `prefix`, waiting up to five seconds for it.
    std::optional<Clock::time_point> wait_for(const std::string& prefix, int nth = 1) {
        std::unique_lock hold(lock);
        std::optional<Clock::time_point> found;
        changed.wait_for(hold, 5s, [&] {
            int seen = 0;
            for (const auto& [when, line] : lines)
                if (line.rfind(prefix, 0) == 0 && ++seen == nth) found = when;
            return found.has_value();
        });
        return found;
    }
};

// The manager lives as long as the process, as in the program; each test stops it at its end, as
// the program does when it quits, so that it asks nothing more while the test ends.
Updates* scheduled_manager(const std::string& origin, std::chrono::milliseconds first_check,
                           std::chrono::milliseconds interval, const std::shared_ptr<Told>& told) {
    UpdateSetup setup;
    setup.origin = origin;
    setup.kind = InstallKind::AppImage;
    setup.marker = PackageKind::appimage;
    setup.running_version = "1.4.0";
    setup.install_path = "/nonexistent/Tavori.AppImage";
    setup.first_check = first_check;
    setup.interval = interval;
    UpdateHost host;
    host.notify = [told](const std::string& title, const std::string&) { told->add(title); };
    host.update_ready = [told](const UpdateEntry& entry, const std::optional<UpdateNotice>&) {
        told->add(std::string(update_finish_name(entry.finish)));
    };
    host.log = [told](const std::string& line) { told->add(line); };
    host.restart = [told] { told->add("restart"); };
    static auto* managers = new std::vector<std::unique_ptr<Updates>>;
    managers->push_back(std::make_unique<Updates>(std::move(setup), std::move(host)));
    return managers->back().get();
}

void stop(Updates* updates) {
    LoopThread::the().run([updates] { updates->stop(); });
}

TEST(UpdateScheduler, ChecksAfterTheFirstDelayThenAnIntervalAfterEachEnd) {
    SilentServer server;
    auto told = std::make_shared<Told>();
    const auto first_check = 150ms, interval = 300ms, held = 200ms;
    Updates* updates = scheduled_manager(server.origin(), first_check, interval, told);

    const Clock::time_point started = Clock::now();
    LoopThread::the().run([updates] { updates->start_scheduler(); });
    int first = server.accept_within(5s);
    ASSERT_GE(first, 0);
    const Clock::time_point first_began = Clock::now();
    EXPECT_GE(first_began - started, first_check);
    std::this_thread::sleep_for(held);
    ::close(first);  // the check fails: no TLS answer
    auto first_ended = told->wait_for("Couldn't update Tavori");
    ASSERT_TRUE(first_ended);

    int second = server.accept_within(5s);
    ASSERT_GE(second, 0);
    EXPECT_GE(Clock::now() - *first_ended, interval);
    ::close(second);
    ASSERT_TRUE(told->wait_for("Couldn't update Tavori", 2));
    stop(updates);
    std::lock_guard hold(told->lock);
    EXPECT_EQ(told->elsewhere, 0);  // the schedule keeps to the manager's thread
}

TEST(UpdateScheduler, AUserCheckDuringTheScheduledOneSharesItsAnswer) {
    SilentServer server;
    auto told = std::make_shared<Told>();
    Updates* updates = scheduled_manager(server.origin(), 50ms, 1h, told);
    LoopThread::the().run([updates] { updates->start_scheduler(); });
    int scheduled = server.accept_within(5s);
    ASSERT_GE(scheduled, 0);

    LoopThread::the().run([updates] { updates->user_check(); });
    // While the scheduled check runs, the user's does not reach the server.
    EXPECT_EQ(server.accept_within(300ms), -1);
    ::close(scheduled);
    ASSERT_TRUE(told->wait_for("Couldn't update Tavori"));
    ASSERT_TRUE(told->wait_for("Couldn't check for updates", 2));
    // The user heard the scheduled check's answer; nothing asked the server again.
    EXPECT_EQ(server.accept_within(300ms), -1);
    stop(updates);
    // The scheduler's line and the user's two, in the order the callers joined.
    std::lock_guard hold(told->lock);
    std::vector<std::string> lines;
    for (const auto& [when, line] : told->lines) lines.push_back(line.substr(0, line.find(':')));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"Couldn't check for updates",  // exactly one notification
                                               "Couldn't check for updates", "Couldn't update Tavori"}));
    EXPECT_EQ(std::count_if(told->lines.begin(), told->lines.end(),
                            [](const auto& line) { return line.second == "Couldn't check for updates"; }),
              1);
}

// A page that asks again and again while the home server is slow costs one check: one thread, one
// request, and every caller gets its answer.
TEST(UpdateScheduler, CallsThatComeWhileACheckRunsShareItsAnswer) {
    SilentServer server;
    auto told = std::make_shared<Told>();
    Updates* updates = scheduled_manager(server.origin(), 1h, 1h, told);
    std::mutex lock;
    std::condition_variable answered;
    std::vector<std::string> answers;
    const int calls = 1000;
    auto ask = [&] {
        updates->check_shared([&](const Result<UpdateStatus>& outcome) {
            std::lock_guard hold(lock);
            answers.push_back(outcome ? "ok" : outcome.error().text);
            answered.notify_all();
        });
    };
    // Calls that come in one turn of the loop, and calls that come in turns of their own.
    LoopThread::the().run([&] {
        for (int i = 0; i < calls / 2; ++i) ask();
    });
    for (int i = calls / 2; i < calls; ++i) LoopThread::the().run(ask);
    int first = server.accept_within(5s);
    ASSERT_GE(first, 0);
    EXPECT_EQ(server.accept_within(300ms), -1);  // no second request while the first is open
    ::close(first);
    {
        std::unique_lock hold(lock);
        ASSERT_TRUE(answered.wait_for(hold, 10s, [&] { return answers.size() == calls; }));
        for (const auto& answer : answers) EXPECT_EQ(answer, answers.front());
        EXPECT_NE(answers.front(), "ok");  // the server said nothing: the check failed
    }

    // Once it has ended, the next call starts a check of its own.
    LoopThread::the().run(ask);
    int second = server.accept_within(5s);
    EXPECT_GE(second, 0);
    ::close(second);
    {
        std::unique_lock hold(lock);
        EXPECT_TRUE(answered.wait_for(hold, 10s, [&] { return answers.size() == calls + 1; }));
    }
    stop(updates);
}

// Quitting in the middle of a check ends it at once, telling nobody of a failure, and no check is
// scheduled after; a caller who asks later hears at once that the check was cancelled.
TEST(UpdateScheduler, StopCancelsTheCheckInFlightAndTheSchedule) {
    SilentServer server;
    auto told = std::make_shared<Told>();
    Updates* updates = scheduled_manager(server.origin(), 50ms, 100ms, told);
    LoopThread::the().run([updates] { updates->start_scheduler(); });
    int scheduled = server.accept_within(5s);
    ASSERT_GE(scheduled, 0);
    LoopThread::the().run([updates] {
        updates->user_check();  // joins the scheduled check
        updates->stop();
    });
    // The connection stays open: only the stop can end the check, and the next caller's own.
    std::promise<std::string> heard;
    LoopThread::the().run([updates, &heard] {
        updates->check_shared([&heard](const Result<UpdateStatus>& outcome) {
            heard.set_value(outcome ? "ok" : outcome.error().text);
        });
    });
    auto answer = heard.get_future();
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    EXPECT_NE(answer.get(), "ok");
    // Long enough for several intervals to pass: a check that does not come does not show sooner.
    EXPECT_EQ(server.accept_within(500ms), -1);
    ::close(scheduled);
    std::lock_guard hold(told->lock);
    EXPECT_TRUE(told->lines.empty());
}

TEST(UpdateScheduler, InstallWithNothingWaitingStartsNothing) {
    auto told = std::make_shared<Told>();
    Updates* updates = scheduled_manager("https://127.0.0.1:9", 1h, 1h, told);
    LoopThread::the().run([updates] {
        updates->install();
        updates->install();
    });
    LoopThread::the().run([] {});  // a worker's end would have come back by the next turn or soon after
    std::lock_guard hold(told->lock);
    EXPECT_TRUE(told->lines.empty());
}

}  // namespace
}  // namespace tavori
