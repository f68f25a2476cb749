#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <atomic>
#include <map>
#include <numeric>
#include <thread>
#include <optional>
#include <regex>
#include <vector>

#include "core/commands.hpp"
#include "core/store_file.hpp"
#include "core/store_format.hpp"
#include "fakes.hpp"
#include "test_support.hpp"

namespace quillbox::shell {
namespace {

using testing::FakeApplication;
using testing::FakePageHost;

// Both pages share an origin and differ in window label. The bridge gets the pair with each call,
// and grants, listeners, call numbers and views of the store all depend on it.
constexpr platform::PageRef main_page{"main", "quillbox://localhost/index.html"};
constexpr platform::PageRef quick_page{"quick", "quillbox://localhost/index.html#/quick"};

using TempDataHome = core::testing::ScratchDataHome;

class BridgeTest : public ::testing::Test {
protected:
    std::string ask_numbered(const platform::PageRef& page, std::uint64_t number, std::string text) {
        return testing::ask(bridge, host.ui, page, std::move(text), number);
    }
    BridgeTest() {
        app.add_window("main").visible = true;
        app.add_window("quick").visible = true;
    }
    std::string call(const platform::PageRef& page, std::string_view text) {
        return testing::ask(bridge, host.ui, page, std::string(text));
    }

    TempDataHome home;
    config::Configuration config = config::make_configuration();
    FakeApplication app;
    FakePageHost host;
    Bridge bridge{config, app, host, home.folders()};
};

TEST_F(BridgeTest, RefusesMessagesThatAreNotACallWithoutRunningAnything) {
    // Each text breaks one rule: it must be complete JSON, an object, with a text op and an object
    // args, and with no key repeated at any depth.
    const char* texts[] = {
        "",
        "{\"op\":\"about_info\",\"args\":{}",
        "[\"about_info\",{}]",
        "{\"args\":{}}",
        "{\"op\":7,\"args\":{}}",
        "{\"op\":\"about_info\"}",
        "{\"op\":\"about_info\",\"args\":[]}",
        "{\"op\":\"about_info\",\"op\":\"about_info\",\"args\":{}}",
        // A repeated key deep inside the arguments would be hidden by a parsed object.
        "{\"op\":\"window.hide\",\"args\":{\"store\":{\"snippets\":[],\"snippets\":[]}}}",
    };
    for (const char* text : texts) {
        const auto reply = nlohmann::json::parse(call(main_page, text));
        ASSERT_TRUE(reply.contains("err")) << text;
        EXPECT_TRUE(reply["err"].get<std::string>().starts_with("mensaje del puente no válido")) << text;
        EXPECT_EQ(reply.size(), 1u);
    }
    // The last text asks to hide this very window, so its still being visible shows that the
    // refused call did not run.
    EXPECT_TRUE(app.windows["main"]->visible);
    EXPECT_TRUE(host.sent.empty());
}

TEST_F(BridgeTest, AMessageAboveTheStoreLimitIsRefusedUnread) {
    const std::string save = R"({"op":"save_snippets","args":{"store":{"snippets":[]}}})";
    std::string large = save;
    large.resize(core::max_store_bytes + 1, ' ');  // white space after the document: a save, were it read
    EXPECT_EQ(nlohmann::json::parse(call(main_page, large)),
              nlohmann::json({{"err", core::too_large_text("el mensaje", core::max_store_bytes + 1)}}));
    // A transport that stopped reading at the limit: the call takes its turn, and the next one is served.
    std::vector<std::string> answers;
    for (const bool too_large : {true, false}) {
        bridge.receive({"main", std::string(main_page.page_uri), too_large ? 1u : 2u, too_large ? std::string_view() : std::string_view(save), nullptr,
                        too_large, [&answers](std::string reply) { answers.push_back(std::move(reply)); }});
    }
    ASSERT_TRUE(host.ui.run_until([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers, (std::vector<std::string>{
                           encode_reply(std::unexpected(core::too_large_text("el mensaje", std::nullopt))),
                           R"({"ok":null})"}));
}

TEST_F(BridgeTest, ServesCommandsAsCompactTextInTheResultsKeyOrder) {
    const std::string reply = call(quick_page, R"({"op":"about_info","args":{"unrelated":1}})");
    // The ordered type keeps keys as inserted, where the plain one sorts them. Comparing text and
    // not parsed values is what makes the order count.
    nlohmann::ordered_json expected = nlohmann::ordered_json::object();
    expected["ok"] = core::about_info();
    EXPECT_EQ(reply, expected.dump());
    EXPECT_TRUE(reply.starts_with(R"({"ok":{"name":"Quillbox","version":"0.2.1",)"));
}

// The store commands take the bridge's quick roads; their replies and files must be the general ones'.
TEST_F(BridgeTest, SavesAndLoadsTheStoreAsTheCommandsDo) {
    const core::SnippetStore store{{{"a1", ";h", "dos\nlíneas \"😀\"", "Saludo", "General", false, "t0", "t1"},
                                    {"a1", "", "", "", "", true, "", ""}}};
    const std::string list = core::store_to_json(store).dump();
    EXPECT_EQ(call(main_page, R"({"op":"save_snippets","args":{"store":)" + list + "}}"), R"({"ok":null})");
    EXPECT_EQ(home.store_text(), core::write_store_text(store).value());
    EXPECT_EQ(call(quick_page, R"({"op":"load_snippets","args":{}})"), R"({"ok":)" + list + "}");

    // A save the quick road leaves alone still gets the general road's refusal, and writes nothing.
    const auto refused = nlohmann::json::parse(call(
        main_page, R"({"op":"save_snippets","args":{"store":{"snippets":[{"id":"x","id":"y"}]}}})"));
    EXPECT_TRUE(refused.value("err", "").starts_with("mensaje del puente no válido")) << refused;
    EXPECT_EQ(call(quick_page, R"({"op":"load_snippets","args":{}})"), R"({"ok":)" + list + "}");

    // A save cut short by a NUL would read as whole; the tail makes it a refusal.
    const std::string save_call = R"({"op":"save_snippets","args":{"store":{"snippets":[]}}})";
    const auto tailed = nlohmann::json::parse(call(main_page, save_call + std::string("\0", 1) + "{}"));
    EXPECT_NE(tailed.value("err", "").find("byte NUL"), std::string::npos) << tailed;
    EXPECT_EQ(call(quick_page, R"({"op":"load_snippets","args":{}})"), R"({"ok":)" + list + "}");

    // Each window has its own view of the file: quick loading a file changed by hand does not let
    // the manager's older list replace it without a copy.
    const auto folder_path = home.path() / "Quillbox/v2";
    const std::string by_hand = R"({"snippets": []})";
    core::testing::write_file(folder_path / "snippets.json", by_hand);
    EXPECT_EQ(call(quick_page, R"({"op":"load_snippets","args":{}})"), R"({"ok":{"snippets":[]}})");
    // The reply names the copy, for the manager to say where the earlier version went.
    const auto kept = nlohmann::json::parse(call(main_page, save_call));
    ASSERT_TRUE(kept["ok"].is_object()) << kept;
    EXPECT_EQ(kept["ok"]["kind"], "replaced");
    std::vector<std::string> copies;
    for (const auto& entry : std::filesystem::directory_iterator(folder_path)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with("snippets.replaced-")) {
            EXPECT_EQ(name, kept["ok"]["kept"].get<std::string>());  // nlohmann 3.11.3: no string == json
            copies.push_back(core::testing::read_file(entry.path()));
        }
    }
    EXPECT_EQ(copies, std::vector<std::string>{by_hand});
    // The next save replaces what this window wrote: nothing to keep, nothing said.
    EXPECT_EQ(call(main_page, save_call), R"({"ok":null})");
}

// Every call is answered on the UI thread, never while the transport hands it in: the UI thread
// waits for no disk. A store call waits for the saves of every page sent before it, so a load reads
// the last save; a bridge that goes away first writes what is still queued.
TEST(BridgeWriter, AnswersEachPagesCallsInOrderOnTheUiThreadAndLoadsAfterEverySave) {
    const TempDataHome home;
    const auto save_of = [](int n) {
        const core::SnippetStore store{{{"a1", ";h", "texto " + std::to_string(n), "n", "General", true, "t", "t"}}};
        return R"({"op":"save_snippets","args":{"store":)" + core::store_to_json(store).dump() + "}}";
    };
    const std::string last_list = core::store_to_json(core::SnippetStore{
        {{"a1", ";h", "texto 39", "n", "General", true, "t", "t"}}}).dump();
    config::Configuration config = config::make_configuration();
    FakeApplication app;
    app.add_window("quick").visible = true;
    FakePageHost host;
    std::vector<std::shared_ptr<std::optional<std::string>>> replies;
    const auto send = [&](Bridge& bridge, const platform::PageRef& page, std::string text) {
        auto reply = std::make_shared<std::optional<std::string>>();
        const std::size_t at = replies.size();
        testing::send_call(bridge, page, std::move(text), reply);
        replies.push_back(reply);
        return at;
    };
    {
        Bridge bridge{config, app, host, home.folders()};
        for (int n = 0; n < 20; n++) send(bridge, main_page, save_of(n));
        const auto listen = send(bridge, quick_page, R"({"op":"event.listen","args":{"event":"window.focus"}})");
        for (int n = 20; n < 40; n++) send(bridge, main_page, save_of(n));
        const auto hide = send(bridge, quick_page, R"({"op":"window.hide","args":{}})");
        const auto load = send(bridge, quick_page, R"({"op":"load_snippets","args":{}})");
        // Handed in, nothing answered yet: the answers wait for the UI thread's loop.
        for (const auto& reply : replies) EXPECT_FALSE(reply->has_value());
        EXPECT_TRUE(app.windows["quick"]->visible);

        // Each answer, as the loop gives it, finds every earlier one of its page and its road given,
        // and the load every save.
        const auto in_order = [&](std::vector<std::size_t> calls) {
            for (std::size_t n = 1; n < calls.size(); ++n) {
                if (replies[calls[n]]->has_value()) {
                    EXPECT_TRUE(replies[calls[n - 1]]->has_value())
                        << "call " << calls[n] << " answered before call " << calls[n - 1];
                }
            }
        };
        std::vector<std::size_t> saves(40);
        std::iota(saves.begin(), saves.begin() + 20, 0);
        std::iota(saves.begin() + 20, saves.end(), 21);
        ASSERT_TRUE(host.ui.run_until([&] {
            in_order(saves);
            in_order({listen, hide});
            if (replies[load]->has_value()) {
                for (const std::size_t save : saves) EXPECT_TRUE(replies[save]->has_value()) << save;
            }
            return std::all_of(replies.begin(), replies.end(), [](const auto& reply) { return reply->has_value(); });
        }));
        for (std::size_t n = 0; n < replies.size(); ++n) {
            if (n != load) {
                EXPECT_EQ(replies[n]->value_or(""), R"({"ok":null})") << n;
            }
        }
        EXPECT_EQ(replies[load]->value_or(""), R"({"ok":)" + last_list + "}");
        EXPECT_TRUE(bridge.is_listening("quick", "window.focus")) << listen;
        EXPECT_FALSE(app.windows["quick"]->visible) << hide;

        // Queued and not yet written when the bridge goes.
        for (int n = 0; n < 40; n++) send(bridge, main_page, save_of(39 - n));
    }
    const std::string written = home.store_text();
    EXPECT_NE(written.find("\"texto 0\""), std::string::npos);
}

// A save held by the disk holds up the calls that touch the store, of every page; the calls that
// touch no store (built-ins, commands without the store, refusals), of that page too, are answered
// at once, in their own order. Each road keeps its page's order; a built-in whose form cannot be
// told at a glance takes the store's road. Both transports: numbered (WebKit) and in order as they
// come (WebView2).
TEST(BridgeWriter, AHeldSaveHoldsUpOnlyWhatTouchesTheStoreOfEveryPage) {
    const TempDataHome home;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    std::atomic<bool> held{false};
    const auto inner = home.folders();
    // The first save's lookup of the store waits for the test, as a save waits for a held file.
    const core::Store::FolderResolver slow = [&, inner] {
        if (!held.exchange(true)) {
            holding.set_value();
            released.wait();
        }
        return inner();
    };
    config::Configuration config = config::make_configuration();
    FakeApplication app;
    app.add_window("main").visible = true;
    app.add_window("quick").visible = true;
    FakePageHost host;
    Bridge bridge{config, app, host, slow};
    std::vector<std::string> answered;  // in the order answered
    std::map<std::string, std::string, std::less<>> replies;
    const auto send = [&](const platform::PageRef& page, std::uint64_t number, const std::string& name, std::string text) {
        auto owned = std::make_shared<const std::string>(std::move(text));
        bridge.receive({std::string(page.window_label), std::string(page.page_uri), number, *owned, owned, false,
                        [&, name](std::string reply) {
                            answered.push_back(name);
                            replies[name] = std::move(reply);
                        }});
    };
    const std::string list = core::store_to_json(core::SnippetStore{
        {{"a1", ";h", "guardado", "n", "General", true, "t", "t"}}}).dump();
    const std::string load = R"({"op":"load_snippets","args":{}})";
    send(main_page, 1, "main save", R"({"op":"save_snippets","args":{"store":)" + list + "}}");
    holding.get_future().wait();
    send(main_page, 3, "main about", R"({"op":"about_info","args":{}})");  // came before its turn
    send(main_page, 2, "main hide", R"({"op":"window.hide","args":{}})");
    send(main_page, 4, "main load", "since 0\n" + load);
    send(main_page, 5, "main listen", R"({"op":"event.listen","args":{"event":"window.focus"}})");
    // Quick search shown while the manager's save waits: it loads, the user chooses, it hides.
    send(quick_page, 0, "quick listen", R"({"op":"event.listen","args":{"event":"window.focus"}})");
    send(quick_page, 0, "quick state", R"({ "op": "expansion_state", "args": {} })");  // as other writers space it
    send(quick_page, 0, "quick refused", R"({"op":"window.hide","args":{},"op":"x"})");
    send(quick_page, 0, "quick load", load);
    send(quick_page, 0, "quick hide", R"({"op":"window.hide","args":{}})");
    send(quick_page, 0, "quick unlisten", R"({"args":{"event":"window.focus"},"op":"event.unlisten"})");
    EXPECT_TRUE(answered.empty());  // never while the transport hands a call in

    host.ui.run_posted();
    EXPECT_EQ(answered, (std::vector<std::string>{"main hide", "main about", "main listen", "quick listen",
                                                  "quick state", "quick refused", "quick hide"}));
    EXPECT_FALSE(app.windows["main"]->visible);
    EXPECT_FALSE(app.windows["quick"]->visible);
    EXPECT_TRUE(replies["main about"].starts_with(R"({"ok":{"name":"Quillbox")")) << replies["main about"];
    EXPECT_EQ(replies["quick state"], R"({"ok":true})");
    EXPECT_TRUE(replies["quick refused"].starts_with(R"({"err":"mensaje del puente no válido)")) << replies["quick refused"];
    EXPECT_TRUE(bridge.is_listening("main", "window.focus"));
    EXPECT_TRUE(bridge.is_listening("quick", "window.focus"));  // its unlisten waits behind its load

    release.set_value();
    ASSERT_TRUE(host.ui.run_until([&] { return answered.size() == 11; }));
    const std::vector<std::string> store_road(answered.begin() + 7, answered.end());
    EXPECT_EQ(store_road, (std::vector<std::string>{"main save", "main load", "quick load", "quick unlisten"}));
    EXPECT_EQ(replies["main save"], R"({"ok":null})");
    EXPECT_EQ(replies["main load"], R"({"ok":)" + list + "}");
    EXPECT_EQ(replies["quick load"], R"({"ok":)" + list + "}");
    EXPECT_EQ(replies["quick unlisten"], R"({"ok":null})");
    EXPECT_FALSE(bridge.is_listening("quick", "window.focus"));
}

// Saves of one window queued behind a slow one: only the newest list reaches the disk, and every
// superseded call is answered with that one's outcome, in order. A save of another window, or a
// load, in between keeps the one before it from being superseded; a call that touches no store
// does not, and is answered at once.
TEST(BridgeWriter, WritesOnlyTheNewestOfTheSavesQueuedBehindASlowOneAndAnswersThemAllWithIt) {
    const TempDataHome home;
    const auto save_of = [](const std::string& content) {
        const core::SnippetStore store{{{"a1", ";h", content, "n", "General", true, "t", "t"}}};
        return R"({"op":"save_snippets","args":{"store":)" + core::store_to_json(store).dump() + "}}";
    };
    // Every save asks where the store is: the first one is held there, as by a slow disk.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    int asked = 0;
    std::promise<void> holding;
    const auto inner = home.folders();
    const core::Store::FolderResolver slow = [&, inner] {
        std::unique_lock lock(mutex);
        if (++asked == 1) {
            holding.set_value();
            lock.unlock();
            released.wait();
        }
        return inner();
    };
    config::Configuration config = config::make_configuration();
    FakeApplication app;
    FakePageHost host;
    Bridge bridge{config, app, host, slow};
    std::vector<std::optional<std::string>> replies;
    std::vector<std::size_t> answered;  // in the order answered
    const auto send = [&](const platform::PageRef& page, std::string text, std::uint64_t number) {
        auto owned = std::make_shared<const std::string>(std::move(text));
        bridge.receive({std::string(page.window_label), std::string(page.page_uri), number, *owned, owned, false,
                        [&, at = replies.size()](std::string reply) {
                            replies[at] = std::move(reply);
                            answered.push_back(at);
                        }});
        replies.emplace_back();
    };
    send(main_page, save_of("uno"), 1);
    holding.get_future().wait();
    std::uint64_t number = 2;
    send(main_page, save_of("dos"), number++);
    // Reads nothing of the store: "dos" may still be superseded, and this is answered before it.
    send(main_page, R"({"op":"about_info","args":{}})", number++);
    for (const char* content : {"tres", "cuatro"}) send(main_page, save_of(content), number++);
    send(quick_page, R"({"op":"load_snippets","args":{}})", 1);
    send(main_page, save_of("cinco"), number++);
    // The newest is refused: the calls it superseded hear so too; the page's next save carries them.
    send(main_page, R"({"op":"save_snippets","args":{"store":{"snippets":[{"id":"a1"}]}}})", number++);
    const int asked_before = [&] { std::lock_guard lock(mutex); return asked; }();
    release.set_value();
    ASSERT_TRUE(host.ui.run_until([&] { return answered.size() == replies.size(); }));
    std::vector<std::size_t> main_order;
    std::copy_if(answered.begin(), answered.end(), std::back_inserter(main_order), [](std::size_t n) { return n != 5; });
    EXPECT_EQ(main_order, (std::vector<std::size_t>{2, 0, 1, 3, 4, 6, 7}));
    for (const std::size_t save : {0, 1, 3, 4}) EXPECT_EQ(replies[save], R"({"ok":null})") << save;
    EXPECT_TRUE(replies[2]->starts_with(R"({"ok":{"name":"Quillbox")")) << *replies[2];
    // The quick page's load came after "cuatro" and reads it: that save was not superseded.
    EXPECT_NE(replies[5]->find("\"cuatro\""), std::string::npos) << *replies[5];
    const std::string refused = *replies[7];
    EXPECT_TRUE(refused.starts_with(R"({"err":)")) << refused;
    EXPECT_EQ(*replies[6], refused);
    EXPECT_NE(home.store_text().find("\"cuatro\""), std::string::npos);
    // The store was looked for by "uno" (held), "cuatro" and the load; "dos", "tres" and "cinco" were
    // never written, and the refused list never reached the disk.
    std::lock_guard lock(mutex);
    EXPECT_EQ(asked_before, 1);
    EXPECT_EQ(asked, 3);
}

// Calls that arrive numbered are served in the page's order, whatever order they came in.
TEST_F(BridgeTest, ServesNumberedCallsInThePagesOrder) {
    std::vector<std::string> answers;
    const auto serve = [&](const platform::PageRef& page, std::uint64_t number, std::string text) {
        auto owned = std::make_shared<const std::string>(std::move(text));
        bridge.receive({std::string(page.window_label), std::string(page.page_uri), number, *owned, owned, false,
                        [&answers, number](std::string reply) {
                            answers.push_back(std::to_string(number) + " " + reply);
                        }});
    };
    // What has been handed in is answered once the UI thread's loop has run that far.
    const auto settle = [&](std::size_t count) {
        EXPECT_TRUE(host.ui.run_until([&] { return answers.size() >= count; }));
    };
    const std::string state = R"({"op":"expansion_state","args":{}})";
    const auto set = [](bool on) { return R"({"op":"set_expansion","args":{"enabled":)" + std::string(on ? "true" : "false") + "}}"; };

    serve(main_page, 3, state);
    serve(main_page, 2, set(false));
    EXPECT_TRUE(answers.empty());
    serve(quick_page, 1, state);  // each window's page counts for itself
    serve(main_page, 1, state);
    settle(4);
    EXPECT_EQ(answers, (std::vector<std::string>{"1 {\"ok\":true}", "1 {\"ok\":true}", "2 {\"ok\":null}",
                                                 "3 {\"ok\":false}"}));

    // A number served already, or far ahead of the page's next one, is refused at once and runs nothing.
    answers.clear();
    serve(main_page, 3, set(true));
    serve(main_page, 4 + 257, set(true));
    serve(main_page, 5, set(true));
    serve(main_page, 5, set(true));  // the same number twice
    settle(3);
    ASSERT_EQ(answers.size(), 3u);
    for (const auto& answer : answers) EXPECT_NE(answer.find("fuera de turno"), std::string::npos) << answer;
    EXPECT_EQ(call(main_page, state), R"({"ok":false})");

    // A new page counts from 1 again; what the old one left waiting is answered, not run.
    answers.clear();
    bridge.forget_page("main");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].starts_with("5 ")) << answers[0];
    EXPECT_NE(answers[0].find("fuera de turno"), std::string::npos);
    serve(main_page, 1, state);
    settle(2);
    EXPECT_EQ(answers.back(), "1 {\"ok\":false}");
    call(main_page, set(true));  // the flag is the process's: leave it as it starts
}

core::Snippet snippet_of(std::string id, std::string content) {
    return {std::move(id), ";" + content, content, "Nombre", "General", true, "2026-01-01T00:00:00.000Z",
            "2026-01-01T00:00:00.000Z"};
}

std::string save_text(const core::SnippetStore& store) {
    return R"({"op":"save_snippets","args":{"store":)" + core::store_to_json(store).dump() + "}}";
}

// "patch BASE FROM TO\n" and the bytes that turn `before` into `after`, as the page makes them.
std::string patch_between(std::uint64_t base, std::string_view before, std::string_view after) {
    std::size_t head = 0;
    while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
    std::size_t tail = 0;
    while (tail < before.size() - head && tail < after.size() - head &&
           before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) {
        ++tail;
    }
    return "patch " + std::to_string(base) + " " + std::to_string(head) + " " + std::to_string(before.size() - tail) +
           "\n" + std::string(after.substr(head, after.size() - tail - head));
}

// A save may come as a change against the page's previous save: the file then holds the whole list
// it stands for. A change the shell cannot apply writes nothing and asks for the save whole.
TEST_F(BridgeTest, SavesSentAsChangesAgainstThePagesPreviousSave) {
    const core::SnippetStore first{{snippet_of("a", "uno"), snippet_of("b", "dos"), snippet_of("c", "tres")}};
    core::SnippetStore second = first;
    second.snippets[1].content = "dos, editado «ñ»";
    core::SnippetStore third = second;
    third.snippets.erase(third.snippets.begin());

    EXPECT_EQ(ask_numbered(main_page, 1, save_text(first)), R"({"ok":null})");
    EXPECT_EQ(ask_numbered(main_page, 2, patch_between(1, save_text(first), save_text(second))),
              R"({"ok":null})");
    EXPECT_EQ(home.store_text(), core::write_store_text(second).value());
    // The next change is made against call 2, whatever came between.
    EXPECT_EQ(ask_numbered(main_page, 3, R"({"op":"expansion_state","args":{}})"), R"({"ok":true})");
    EXPECT_EQ(ask_numbered(main_page, 4, patch_between(2, save_text(second), save_text(third))),
              R"({"ok":null})");
    EXPECT_EQ(home.store_text(), core::write_store_text(third).value());

    const std::string good = patch_between(4, save_text(third), save_text(first));
    struct Case {
        const char* what;
        std::string text;
    };
    const Case refused[] = {
        {"against an older save", patch_between(2, save_text(second), save_text(first))},
        {"a head that is not three numbers", "patch 4 0\n{}"},
        {"a head with a sign", "patch 4 -1 3\nx"},
        {"no end of head", "patch 4 0 0"},
        {"a range that ends before it starts", "patch 4 9 3\nx"},
        {"a range past the end", "patch 4 0 " + std::to_string(save_text(third).size() + 1) + "\nx"},
        {"a result that is not a save", "patch 4 0 8\n{\"op\":\"about_info\",\"args\":{},\"x\":"},
    };
    std::uint64_t number = 5;
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        // Each refusal lets go of the base, so the next case needs a whole save first.
        EXPECT_EQ(ask_numbered(main_page, number++, save_text(third)), R"({"ok":null})");
        const std::string text = std::regex_replace(c.text, std::regex("^patch 4 "), "patch " + std::to_string(number - 1) + " ");
        const auto reply = nlohmann::json::parse(ask_numbered(main_page, number++, text));
        EXPECT_TRUE(reply.contains("resend")) << reply;
        EXPECT_EQ(home.store_text(), core::write_store_text(third).value());
        // Nor does a correct change go through after a refusal: the page sends its list whole.
        const auto after = nlohmann::json::parse(ask_numbered(
            main_page, number, "patch " + std::to_string(number - 2) + good.substr(good.find(' ', 6))));
        ++number;
        EXPECT_TRUE(after.contains("resend")) << after;
    }

    // A new page starts from a whole save; the old page's last save is no base for it.
    EXPECT_EQ(ask_numbered(main_page, number, save_text(third)), R"({"ok":null})");
    bridge.forget_page("main");
    const auto replaced = nlohmann::json::parse(
        ask_numbered(main_page, 1, "patch " + std::to_string(number) + good.substr(good.find(' ', 6))));
    EXPECT_TRUE(replaced.contains("resend")) << replaced;
    EXPECT_EQ(home.store_text(), core::write_store_text(third).value());
}

// A window's last load is remembered by digests alone: any change of any one field, a field's text
// moved into its neighbour, or the flag, tells the snippet apart; the same snippet digests the same.
TEST(StoreDigest, TellsEverySnippetChangeApart) {
    const core::Snippet base{"a1", ";ab", "c", "Nombre", "General", true, "t1", "t2"};
    const auto digest = [](const core::Snippet& snippet) { return digest_store(core::SnippetStore{{snippet}})[0]; };
    EXPECT_EQ(digest(base), digest(core::Snippet(base)));
    const std::vector<std::pair<const char*, std::function<void(core::Snippet&)>>> changes{
        {"id", [](core::Snippet& s) { s.id = "a2"; }},
        {"abbreviation", [](core::Snippet& s) { s.abbreviation = ";aB"; }},
        {"content", [](core::Snippet& s) { s.content += " "; }},
        {"name", [](core::Snippet& s) { s.name = ""; }},
        {"group", [](core::Snippet& s) { s.group = "Trabajo"; }},
        {"enabled", [](core::Snippet& s) { s.enabled = false; }},
        {"created", [](core::Snippet& s) { s.created = "t3"; }},
        {"modified", [](core::Snippet& s) { s.modified = "t3"; }},
        {"text moved between fields", [](core::Snippet& s) { s.abbreviation = ";a"; s.content = "bc"; }},
    };
    for (const auto& [what, change] : changes) {
        core::Snippet changed = base;
        change(changed);
        EXPECT_NE(digest(changed), digest(base)) << what;
    }
}

// A load that says which reply its page holds is answered with what changed since: the snippets
// both ends share at the start and the end are left out.
TEST_F(BridgeTest, LoadsAnsweredAsChangesAgainstThePagesLastReply) {
    const core::SnippetStore store{{snippet_of("a", "uno"), snippet_of("b", "dos"), snippet_of("c", "tres")}};
    EXPECT_EQ(ask_numbered(main_page, 1, save_text(store)), R"({"ok":null})");
    const std::string load = R"({"op":"load_snippets","args":{}})";
    const auto since = [&](std::uint64_t base) { return "since " + std::to_string(base) + "\n" + load; };
    const std::string whole = R"({"ok":)" + core::store_to_json(store).dump() + "}";

    EXPECT_EQ(ask_numbered(quick_page, 1, since(0)), whole);
    EXPECT_EQ(ask_numbered(quick_page, 2, since(1)),
              R"({"patch":{"base":1,"from":3,"to":3,"store":{"snippets":[]}}})");
    core::SnippetStore edited = store;
    edited.snippets[1].name = "Otro";
    EXPECT_EQ(ask_numbered(main_page, 2, save_text(edited)), R"({"ok":null})");
    const core::SnippetStore middle{{edited.snippets[1]}};
    EXPECT_EQ(ask_numbered(quick_page, 3, since(2)),
              R"({"patch":{"base":2,"from":1,"to":2,"store":)" + core::store_to_json(middle).dump() + "}}");
    // Snippets added in front and the last one gone.
    core::SnippetStore grown{{snippet_of("n", "nuevo"), edited.snippets[0], edited.snippets[1]}};
    EXPECT_EQ(ask_numbered(main_page, 3, save_text(grown)), R"({"ok":null})");
    const core::SnippetStore added{{grown.snippets[0]}};
    EXPECT_EQ(ask_numbered(quick_page, 4, since(3)),
              R"({"patch":{"base":3,"from":0,"to":3,"store":)" + core::store_to_json(grown).dump() + "}}")
        << "a change at both ends is one range";

    // A reply the shell no longer holds, a failed load, a new page: the whole store.
    const std::string grown_whole = R"({"ok":)" + core::store_to_json(grown).dump() + "}";
    EXPECT_EQ(ask_numbered(quick_page, 5, since(3)), grown_whole);
    std::filesystem::remove(home.store_path());
    std::filesystem::create_directory(home.store_path());
    EXPECT_TRUE(nlohmann::json::parse(ask_numbered(quick_page, 6, since(5))).contains("err"));
    std::filesystem::remove(home.store_path());
    EXPECT_EQ(ask_numbered(main_page, 4, save_text(grown)), R"({"ok":null})");
    EXPECT_EQ(ask_numbered(quick_page, 7, since(6)), grown_whole);
    bridge.forget_page("quick");
    EXPECT_EQ(ask_numbered(quick_page, 1, since(7)), grown_whole);
    // Another call that asks for changes is answered as it would be without.
    EXPECT_EQ(ask_numbered(quick_page, 2, "since 1\n{\"op\":\"expansion_state\",\"args\":{}}"),
              R"({"ok":true})");
    EXPECT_TRUE(nlohmann::json::parse(ask_numbered(quick_page, 3, "since x\n" + load)).contains("err"));
}

TEST_F(BridgeTest, AnswersNamesNoOneServesWithTheCommandNotFoundText) {
    // Near misses of command names, and a built-in the grant list allows but this shell does not offer.
    for (const std::string name : {"About_info", "about_inf", "window.is_enabled"}) {
        // Names must match exactly, in case and in length, and the reply repeats the name that was
        // asked for.
        const auto reply = nlohmann::json::parse(call(main_page, R"({"op":")" + name + R"(","args":{}})"));
        EXPECT_EQ(reply, nlohmann::json({{"err", core::command_not_found_text(name)}})) << name;
    }
}

TEST_F(BridgeTest, ChecksBuiltInsAgainstTheGrantListByWindowAndOrigin) {
    struct Case {
        platform::PageRef page;
        const char* op;
        bool allowed;
    };
    // Both halves of the page count: the right origin in an unknown window is refused, and so is
    // the right window at a foreign address. The last row is a command that even the main page is
    // not granted.
    const Case cases[] = {
        {quick_page, "window.hide", true},
        {{"other", "quillbox://localhost/index.html"}, "window.hide", false},
        {{"main", "https://example.org/"}, "event.listen", false},
        {main_page, "window.set_size", false},
    };
    for (const Case& c : cases) {
        // All rows send the same arguments; the event name matters only to event.listen, which
        // could otherwise fail for lack of it.
        const std::string text = std::string(R"({"op":")") + c.op + R"(","args":{"event":"x"}})";
        const auto reply = nlohmann::json::parse(call(c.page, text));
        if (c.allowed) {
            EXPECT_EQ(reply, nlohmann::json({{"ok", nullptr}})) << c.op;
        } else {
            EXPECT_EQ(reply, nlohmann::json({{"err", std::string("Command ") + c.op + " not allowed by ACL"}})) << c.op;
        }
    }
    EXPECT_FALSE(app.windows["quick"]->visible);
    EXPECT_TRUE(app.windows["main"]->visible);
    // The refused call came under the label main, so this checks that it left no subscription
    // behind for the real page.
    EXPECT_FALSE(bridge.is_listening("main", "x"));
}

TEST_F(BridgeTest, DeliversAppEventsOnlyToListeningPagesUntilTheyStop) {
    EXPECT_EQ(call(main_page, R"({"op":"event.listen","args":{"event":"quillbox://show-about"}})"), R"({"ok":null})");
    ASSERT_TRUE(bridge.emit("quillbox://show-about", nullptr));
    // Emitting an event nobody listens to still succeeds; it just sends nothing.
    ASSERT_TRUE(bridge.emit("quillbox://other", 1));
    EXPECT_EQ(host.sent, (decltype(host.sent){{"main", R"({"event":"quillbox://show-about","payload":null})"}}));

    call(main_page, R"({"op":"event.unlisten","args":{"event":"quillbox://show-about"}})");
    ASSERT_TRUE(bridge.emit("quillbox://show-about", nullptr));
    EXPECT_EQ(host.sent.size(), 1u);

    EXPECT_EQ(nlohmann::json::parse(call(main_page, R"({"op":"event.listen","args":{"event":5}})")),
              nlohmann::json({{"err", "argumento «event» no válido en la orden «event.listen»: "
                                      "se esperaba un texto y hay un número"}}));
    // A number is refused, not turned into the text it would print as.
    EXPECT_FALSE(bridge.is_listening("main", "5"));
}

TEST_F(BridgeTest, SendsFocusChangesOnlyToTheOwnPageOnceItListens) {
    bridge.focus_changed("quick", true);
    EXPECT_TRUE(host.sent.empty());
    call(quick_page, R"({"op":"event.listen","args":{"event":"window.focus"}})");
    // The main window's change comes first and must not show in the list: a page hears only about
    // its own window.
    bridge.focus_changed("main", true);
    bridge.focus_changed("quick", true);
    bridge.focus_changed("quick", false);
    EXPECT_EQ(host.sent, (decltype(host.sent){{"quick", R"({"event":"window.focus","payload":true})"},
                                              {"quick", R"({"event":"window.focus","payload":false})"}}));
    // Forgetting a page ends its subscriptions as well, so the next change goes nowhere.
    bridge.forget_page("quick");
    bridge.focus_changed("quick", true);
    EXPECT_EQ(host.sent.size(), 2u);
}

TEST_F(BridgeTest, AHideAnsweringAFocusLossIsLetGoOnceTheWindowWasShownOrFocusedAgain) {
    const std::string after_loss = R"({"op":"window.hide","args":{"after_focus_loss":true}})";
    struct Case {
        const char* name;
        // What happens between the loss of focus and the hide that answers it, which is the moment
        // when the page's request can go out of date.
        std::function<void()> since_loss;
        bool hidden;
    };
    // Only events of the same window count, and only since its latest loss: shown and then lost
    // again is a new loss, so the hide is valid once more.
    const Case cases[] = {
        {"nothing since", [] {}, true},
        {"shown again", [&] { bridge.window_shown("quick"); }, false},
        {"focused again", [&] { bridge.focus_changed("quick", true); }, false},
        {"shown, then lost again", [&] { bridge.window_shown("quick"); bridge.focus_changed("quick", false); }, true},
        {"another window shown", [&] { bridge.window_shown("main"); }, true},
    };
    for (const Case& c : cases) {
        // Undoes the hide of the row before; the focus loss on the next line starts each row from
        // the same state.
        app.windows["quick"]->visible = true;
        bridge.focus_changed("quick", false);
        c.since_loss();
        // A hide that is let go is still answered as a success, so the page cannot tell the two
        // cases apart by the reply.
        EXPECT_EQ(call(quick_page, after_loss), R"({"ok":null})") << c.name;
        EXPECT_EQ(app.windows["quick"]->visible, !c.hidden) << c.name;
    }
    // A plain hide (Escape, a copied snippet) always hides, focused or not.
    app.windows["quick"]->visible = true;
    // The window is focused again here, which would cancel a hide marked as following a focus
    // loss.
    bridge.focus_changed("quick", true);
    EXPECT_EQ(call(quick_page, R"({"op":"window.hide","args":{}})"), R"({"ok":null})");
    EXPECT_FALSE(app.windows["quick"]->visible);
}

TEST_F(BridgeTest, OpensOnlyAddressesInTheOpenersScope) {
    struct Case {
        std::string url;
        std::string error;  // empty when it opens
    };
    // The two addresses with a NUL are built with explicit lengths, 18 + 1 + 18 = 37 and 24 more
    // for the message, because a plain C string would stop at the NUL. The last row shows that an
    // allowed scheme is not enough by itself.
    const Case cases[] = {
        {"https://harrowlake.com/herramientas/quillbox", ""},
        {"mailto:hola@harrowlake.com", ""},
        {"file:///etc/passwd", "Not allowed to open url file:///etc/passwd"},
        {"javascript:alert(1)", "Not allowed to open url javascript:alert(1)"},
        // a NUL travels in the page's JSON and would cut the address the system is handed
        {std::string("https://a.example/\0file:///etc/passwd", 37),
         std::string("Not allowed to open url https://a.example/\0file:///etc/passwd", 61)},
        {"mailto:a@example.com?attach=/home/ana/.ssh/id_ed25519",
         "Not allowed to open url mailto:a@example.com?attach=/home/ana/.ssh/id_ed25519"},
    };
    for (const Case& c : cases) {
        // The call is built by the JSON library so that the NUL is escaped properly inside the
        // text.
        const auto reply = nlohmann::json::parse(
            call(main_page, nlohmann::json({{"op", "opener.open_url"}, {"args", {{"url", c.url}}}}).dump()));
        EXPECT_EQ(reply, c.error.empty() ? nlohmann::json({{"ok", nullptr}}) : nlohmann::json({{"err", c.error}}))
            << c.url;
    }
    // Checked against what reached the host, in order: refused addresses must not get that far.
    EXPECT_EQ(host.opened, (std::vector<std::string>{cases[0].url, cases[1].url}));

    // When the system cannot open an allowed address, its own words become the page's error.
    host.open_failure = "no hay navegador";
    EXPECT_EQ(call(main_page, R"({"op":"opener.open_url","args":{"url":"https://a.example/"}})"),
              R"({"err":"no hay navegador"})");
    EXPECT_TRUE(nlohmann::json::parse(call(main_page, R"({"op":"opener.open_url","args":{}})")).contains("err"));
}

}  // namespace
}  // namespace quillbox::shell
