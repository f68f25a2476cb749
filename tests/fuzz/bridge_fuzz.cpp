// Any text as a page's bridge call, numbered in turn as a page numbers its calls: the router never
// crashes or throws, and every reply is a JSON object with exactly one key: "ok", "err" (a text),
// "resend" (a text: a change the shell could not apply) or "patch" (an object: a load's change).
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fakes.hpp"
#include "shell/bridge.hpp"

namespace {

using namespace quillbox;

// The store lives in a folder of its own, in memory where possible: saves are frequent.
std::string scratch_folder() {
    std::string folder = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/quillbox-fuzz-XXXXXX");
    if (::mkdtemp(folder.data()) == nullptr) abort();
    return folder;
}

struct Setup {
    Setup() {
        app.add_window("main");
        app.add_window("quick");
    }
    std::string folder = scratch_folder();
    config::Configuration config = config::make_configuration();
    shell::testing::FakeApplication app;
    shell::testing::FakePageHost host;
    shell::Bridge bridge{config, app, host, [this] { return core::StoreDirs{folder, std::nullopt}; }};
    std::map<std::string, std::uint64_t, std::less<>> calls;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setup setup;
    if (size == 0) return 0;
    // The first byte picks the sending page.
    const platform::PageRef page = data[0] % 2 == 0 ? platform::PageRef{"main", "quillbox://localhost/index.html"}
                                                  : platform::PageRef{"quick", "quillbox://localhost/index.html#/quick"};
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    // Every reply is given on the UI thread, once the writer has served the call: wait for it.
    const std::uint64_t number = ++setup.calls[std::string(page.window_label)];
    const std::string reply =
        shell::testing::ask(setup.bridge, setup.host.ui, page, std::string(text), number);
    const auto parsed = nlohmann::json::parse(reply, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || parsed.size() != 1) abort();
    const bool known = parsed.contains("ok") || (parsed.contains("err") && parsed["err"].is_string()) ||
                       (parsed.contains("resend") && parsed["resend"].is_string()) ||
                       (parsed.contains("patch") && parsed["patch"].is_object());
    if (!known) abort();
    setup.app.log.clear();
    setup.host.sent.clear();
    setup.host.opened.clear();
    return 0;
}
