#pragma once
// Small stand-ins for the platform, recording what the shell asks of it in one log.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/backend.hpp"
#include "platform/page_host.hpp"
#include "shell/bridge.hpp"

namespace quillbox::shell::testing {

using platform::Activation;
using platform::Outcome;

// "7" for an X server time, "token:T" for an activation token, "now" for neither.
inline std::string describe(const Activation& activation) {
    if (const auto* time = std::get_if<platform::XServerTime>(&activation)) return std::to_string(time->time);
    if (const auto* token = std::get_if<platform::ActivationToken>(&activation)) return "token:" + token->token;
    return "now";
}

// Keeps expectations short: at(7) passed to set_focus on a window labelled "main" is logged as
// "main.set_focus@7".
inline Activation at(std::uint32_t time) { return platform::XServerTime{time}; }

// Holds a reference to the log it is given, so that vector must outlive the window. show and hide
// change visible, while unminimize and set_focus leave nothing but a log line.
class FakeWindow final : public platform::Window {
public:
    FakeWindow(std::string label, std::vector<std::string>& log) : label_(std::move(label)), log_(log) {}

    bool visible = false;
    bool log_queries = true;        // is_visible goes into the log too
    // Entries carry neither the window label nor the activation: "show", "set_focus",
    // "is_visible".
    std::set<std::string> failing;  // names of the primitives that fail

    Outcome show() override { return step("show", [&] { visible = true; }); }
    Outcome hide() override { return step("hide", [&] { visible = false; }); }
    Outcome unminimize() override { return step("unminimize", [] {}); }
    Outcome set_focus(const Activation& activation) override {
        // The activation is part of the logged text but not of the failure name, so "set_focus" in
        // failing matches whatever activation is passed.
        return step("set_focus@" + describe(activation), [] {}, "set_focus");
    }
    // A failed query is an error, distinct from a successful answer of false, so a caller's
    // handling of both can be tested.
    std::expected<bool, std::string> is_visible() override {
        if (log_queries) log_.push_back(label_ + ".is_visible");
        if (failing.contains("is_visible")) return std::unexpected("is_visible failed");
        return visible;
    }

private:
    // Logs first, so a failing call still shows up in the sequence, and runs the effect only on
    // success: a failed show leaves visible as it was. The failure is looked up under name, or
    // under what if name is empty. With time 7, set_focus logs "set_focus@7", looks up "set_focus"
    // and reports "set_focus@7 failed".
    Outcome step(const std::string& what, const std::function<void()>& effect, const std::string& name = "") {
        log_.push_back(label_ + "." + what);
        if (failing.contains(name.empty() ? what : name)) return std::unexpected(what + " failed");
        effect();
        return {};
    }
    std::string label_;
    std::vector<std::string>& log_;
};

// The application and, for the shell's handlers, where app events go.
class FakeApplication : public platform::Application, public EventSink {
public:
    // Declared before windows so that it is destroyed after them, as each window refers to it.
    std::vector<std::string> log;
    // Windows are held by pointer, so references from add_window stay valid as others are added.
    // The transparent comparator lets find take a string_view without building a string.
    std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> windows;
    bool log_queries = true;  // for the windows added from now on
    bool event_fails = false;

    // Adding a label that is already there destroys the earlier window, and references to it
    // dangle. The returned reference is for setting visible or failing on the new one.
    FakeWindow& add_window(const std::string& label) {
        auto& window = *(windows[label] = std::make_unique<FakeWindow>(label, log));
        window.log_queries = log_queries;
        return window;
    }
    platform::Window* find_window(std::string_view label) override {
        auto found = windows.find(label);
        return found == windows.end() ? nullptr : found->second.get();
    }
    // The payload is logged as compact JSON with its keys in sorted order, which is what expected
    // lines must match. The event is logged even when event_fails makes the call fail.
    Outcome emit(std::string_view name, const nlohmann::json& payload) override {
        log.push_back("event " + std::string(name) + " " + payload.dump());
        if (event_fails) return std::unexpected("no listener bus");
        return {};
    }
    void request_exit(int status) override { log.push_back("exit " + std::to_string(status)); }
    // A fixed time, so focus requests made with it always log as "set_focus@42".
    Activation activation_now() override { return at(42); }
};

// The UI thread's queue of posted tasks; the test's own thread plays the UI thread and runs them.
class FakeUiLoop {
public:
    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        posted_.notify_one();
    }
    // Runs posted tasks, in order, until `done` holds; false when nothing more was posted for a
    // minute before it did.
    bool run_until(const std::function<bool()>& done) {
        while (!done()) {
            std::unique_lock lock(mutex_);
            if (!posted_.wait_for(lock, std::chrono::minutes(1), [this] { return !tasks_.empty(); })) return false;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
        }
        return true;
    }
    // Runs what is posted already, and what those tasks post, without waiting for more.
    void run_posted() {
        for (;;) {
            std::unique_lock lock(mutex_);
            if (tasks_.empty()) return;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
        }
    }
private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
};

class FakePageHost final : public platform::PageHost {
public:
    FakeUiLoop ui;
    std::vector<std::pair<std::string, std::string>> sent;  // window label, text
    std::vector<std::string> opened;
    std::string open_failure;  // non-empty: open_url fails with it

    Outcome send_to_page(std::string_view label, std::string_view text) override {
        sent.emplace_back(label, text);
        return {};
    }
    Outcome open_url(std::string_view url) override {
        if (!open_failure.empty()) return std::unexpected(open_failure);
        opened.emplace_back(url);
        return {};
    }
    Outcome reload_page(std::string_view) override { return {}; }
    void post_to_ui(std::function<void()> task) override { ui.post(std::move(task)); }
};

// A backend whose tray and hotkey are handlers kept for the test to call, logging into the
// application's log.
class FakeBackend final : public platform::Backend {
public:
    explicit FakeBackend(FakeApplication& application) : app(application) {}

    FakeApplication& app;
    // Has to follow app: members are initialised in declaration order, and this binds to the log
    // inside it.
    std::vector<std::string>& log = app.log;
    std::string init_failure;
    // Compared with the label in create_window, so one window can fail while the others are
    // created. The neighbouring failure strings take effect when non-empty and become the error
    // text.
    std::string failing_window;
    std::string tray_failure;
    std::string hotkey_failure;
    int exit_status = 0;
    // Borrowed, not owned; null again once the shell detaches.
    platform::PageMessages* messages = nullptr;
    platform::PageService pages;
    platform::TrayContent tray_content;
    platform::TrayHandlers tray;
    platform::ShortcutRequest shortcut;
    platform::HotkeyHandlers hotkey;
    platform::DesktopActions desktop;
    // What claiming the instance comes to; logged as "second start" unless this start is the first.
    platform::InstanceClaim claim;

    // Writes "release tray" or "release hotkey" when destroyed, which makes the moment the shell
    // lets go of a handle visible in the log. It must be destroyed before the application that
    // owns that log.
    struct Released final : platform::Handle {
        Released(std::vector<std::string>& into, std::string name) : log(into), what(std::move(name)) {}
        ~Released() override { log.push_back("release " + what); }
        std::vector<std::string>& log;
        std::string what;
    };

    platform::InstanceClaim claim_instance(platform::DesktopActions actions) override {
        // Kept whatever the claim says, so run_desktop_action can call the actions later.
        desktop = std::move(actions);
        if (claim.role != platform::InstanceClaim::Role::first) log.push_back("second start");
        return claim;
    }
    // Runs the first action with the given name and passes on its result. An unknown name gives
    // false, as does calling this before claim_instance has stored any actions.
    bool run_desktop_action(std::string_view name, const Activation& activation) override {
        for (const auto& action : desktop.actions) {
            if (action.name == name) return action.run(activation);
        }
        return false;
    }
    void set_page_service(platform::PageService service) override { pages = std::move(service); }
    void set_page_messages(platform::PageMessages* attached) override {
        log.push_back(attached != nullptr ? "attach messages" : "detach messages");
        messages = attached;
    }
    Outcome init() override {
        log.push_back("init");
        if (!init_failure.empty()) return std::unexpected(init_failure);
        return {};
    }
    Outcome create_window(const config::WindowDefinition& definition) override {
        log.push_back("create " + definition.label);
        // The attempt is already logged, but a failed window is never added, so find_window keeps
        // returning null for it.
        if (definition.label == failing_window) return std::unexpected(std::string("sin motor web"));
        app.add_window(definition.label);
        return {};
    }
    platform::HandleOrFailure build_tray(platform::TrayContent content, platform::TrayHandlers handlers) override {
        log.push_back("tray " + std::to_string(content.icon.width) + "x" + std::to_string(content.icon.height));
        // The content is stored even if the tray then fails, so a test can still inspect it. The
        // handlers are stored only on success.
        tray_content = std::move(content);
        if (!tray_failure.empty()) return std::unexpected(tray_failure);
        tray = std::move(handlers);
        return std::make_unique<Released>(log, "tray");
    }
    platform::HandleOrFailure register_hotkey(const platform::ShortcutRequest& request,
                                              platform::HotkeyHandlers handlers) override {
        log.push_back("hotkey");
        // As with the tray, the request is kept on failure and the handlers are not.
        shortcut = request;
        if (!hotkey_failure.empty()) return std::unexpected(hotkey_failure);
        hotkey = std::move(handlers);
        return std::make_unique<Released>(log, "hotkey");
    }
    void notify(std::string_view summary, std::string_view body) override {
        notifications.push_back(std::string(summary) + ": " + std::string(body));
    }
    std::vector<std::string> notifications;
    // Stands in for the event loop without looping: on_ready runs to its end, then while_running
    // if set, then run returns. The status is read last, so a request_exit made in either callback
    // decides the result.
    int run(std::function<void()> on_ready) override {
        log.push_back("run");
        on_ready();
        if (while_running) while_running();
        return exit_status;
    }
    // What the "user" does while the loop runs.
    std::function<void()> while_running;

    platform::Window* find_window(std::string_view label) override { return app.find_window(label); }
    void request_exit(int status) override {
        log.push_back("exit " + std::to_string(status));
        exit_status = status;
    }
    Activation activation_now() override { return app.activation_now(); }
    Outcome send_to_page(std::string_view label, std::string_view text) override {
        log.push_back("page " + std::string(label) + " " + std::string(text));
        return {};
    }
    Outcome open_url(std::string_view url) override {
        log.push_back("open " + std::string(url));
        return {};
    }
    Outcome reload_page(std::string_view label) override {
        log.push_back("reload " + std::string(label));
        return {};
    }
    void post_to_ui(std::function<void()> task) override { ui.post(std::move(task)); }
    FakeUiLoop ui;
};

// A page's call as a transport hands it in (`number` 0: a transport that keeps the order), to be
// answered through `ui`; `reply` is set once it is.
inline void send_call(platform::PageMessages& messages, const platform::PageRef& page, std::string text,
                      std::shared_ptr<std::optional<std::string>> reply, std::uint64_t number = 0) {
    auto owned = std::make_shared<const std::string>(std::move(text));
    messages.receive({std::string(page.window_label), std::string(page.page_uri), number, *owned, owned, false,
                      [reply](std::string answer) {
                          if (reply->has_value()) std::abort();  // a call is answered once
                          *reply = std::move(answer);
                      }});
}

// The same call's reply, waited for while the test's thread plays the UI thread.
inline std::string ask(platform::PageMessages& messages, FakeUiLoop& ui, const platform::PageRef& page,
                       std::string text, std::uint64_t number = 0) {
    auto reply = std::make_shared<std::optional<std::string>>();
    send_call(messages, page, std::move(text), reply, number);
    if (!ui.run_until([&] { return reply->has_value(); })) return "(no answer)";
    return **reply;
}

}  // namespace quillbox::shell::testing
