#pragma once
// Small stand-ins for the platform, recording what the shell asks of it in one log.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/backend.hpp"
#include "platform/page_host.hpp"

namespace quillbox::shell::testing {

using platform::ActivationTime;
using platform::Status;

class FakeWindow final : public platform::Window {
public:
    FakeWindow(std::string label, std::vector<std::string>& log) : label_(std::move(label)), log_(log) {}

    bool visible = false;
    bool log_queries = true;        // is_visible goes into the log too
    std::set<std::string> failing;  // names of the primitives that fail

    Status show() override { return step("show", [&] { visible = true; }); }
    Status hide() override { return step("hide", [&] { visible = false; }); }
    Status unminimize() override { return step("unminimize", [] {}); }
    Status set_focus(ActivationTime time) override { return step("set_focus@" + std::to_string(time), [] {}, "set_focus"); }
    std::expected<bool, std::string> is_visible() override {
        if (log_queries) log_.push_back(label_ + ".is_visible");
        if (failing.contains("is_visible")) return std::unexpected("is_visible failed");
        return visible;
    }

private:
    Status step(const std::string& what, const std::function<void()>& effect, const std::string& name = "") {
        log_.push_back(label_ + "." + what);
        if (failing.contains(name.empty() ? what : name)) return std::unexpected(what + " failed");
        effect();
        return {};
    }
    std::string label_;
    std::vector<std::string>& log_;
};

class FakeApplication : public platform::Application {
public:
    std::vector<std::string> log;
    std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> windows;
    bool log_queries = true;  // for the windows added from now on

    FakeWindow& add_window(const std::string& label) {
        auto& window = *(windows[label] = std::make_unique<FakeWindow>(label, log));
        window.log_queries = log_queries;
        return window;
    }
    platform::Window* find_window(std::string_view label) override {
        auto found = windows.find(label);
        return found == windows.end() ? nullptr : found->second.get();
    }
    bool event_fails = false;

    Status emit_event(std::string_view name, const nlohmann::json& payload) override {
        log.push_back("event " + std::string(name) + " " + payload.dump());
        if (event_fails) return std::unexpected("no listener bus");
        return {};
    }
    void request_exit(int status) override { log.push_back("exit " + std::to_string(status)); }
    ActivationTime current_server_time() override { return 42; }
};

class FakePageHost final : public platform::PageHost {
public:
    std::vector<std::pair<std::string, std::string>> sent;  // window label, text
    std::vector<std::string> opened;
    std::string open_failure;  // non-empty: open_url fails with it

    Status send_to_page(std::string_view label, std::string_view text) override {
        sent.emplace_back(label, text);
        return {};
    }
    Status open_url(std::string_view url) override {
        if (!open_failure.empty()) return std::unexpected(open_failure);
        opened.emplace_back(url);
        return {};
    }
};

}  // namespace quillbox::shell::testing
