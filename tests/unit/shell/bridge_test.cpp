/*
 * Hands the bridge the JSON text a page would send and checks the reply, the state of fake windows
 * and what a fake page host was sent. A call takes one of three ways in: handle_message returns
 * the reply, serve_message gives it to a callback that may run on another thread, and
 * serve_numbered first puts a page's calls in order. The store tests point XDG_DATA_HOME at a
 * temporary folder and restore it afterwards, since the environment belongs to the whole process,
 * as does the expansion flag.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <vector>

#include "core/commands.hpp"
#include "core/store_file.hpp"
#include "core/store_format.hpp"
#include "fakes.hpp"

namespace quillbox::shell {
namespace {

using testing::FakeApplication;
using testing::FakePageHost;

// Both pages share an origin and differ in window label. The bridge gets the pair with each call,
// and grants, listeners, call numbers and views of the store all depend on it.
constexpr platform::PageRef main_page{"main", "quillbox://localhost/index.html"};
constexpr platform::PageRef quick_page{"quick", "quillbox://localhost/index.html#/quick"};

class BridgeTest : public ::testing::Test {
protected:
    BridgeTest() {
        // Windows start visible so that a hide, wanted or not, leaves a trace.
        app.add_window("main").visible = true;
        app.add_window("quick").visible = true;
    }
    std::string call(const platform::PageRef& page, std::string_view text) { return bridge.handle_message(page, text); }

    config::Configuration config = config::make_configuration();
    FakeApplication app;
    FakePageHost host;
    // Declared after the three objects it is built from, so it is made last and destroyed first.
    Bridge bridge{config, app, host};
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
    // Padding with spaces leaves the document valid, so its size of one byte over the limit is the
    // only ground for refusal.
    large.resize(core::max_store_bytes + 1, ' ');  // white space after the document: a save, were it read
    EXPECT_EQ(nlohmann::json::parse(call(main_page, large)),
              nlohmann::json({{"err", core::too_large_text("el mensaje", core::max_store_bytes + 1)}}));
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
    // A writable array, because mkdtemp puts the real name in place of the X characters.
    char folder[] = "/tmp/quillbox-bridge-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::optional<std::string> saved_xdg = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_DATA_HOME", folder, 1);

    // Chosen to trip a shortcut: a newline, quotes and an emoji that need care in JSON, two
    // snippets with the same id, and one with nearly every field empty. All of it must come back
    // unchanged.
    const core::SnippetStore store{{{"a1", ";h", "dos\nlíneas \"😀\"", "Saludo", "General", false, "t0", "t1"},
                                    {"a1", "", "", "", "", true, "", ""}}};
    const std::string list = core::store_to_json(store).dump();
    EXPECT_EQ(call(main_page, R"({"op":"save_snippets","args":{"store":)" + list + "}}"), R"({"ok":null})");
    std::ifstream file(std::filesystem::path(folder) / "Quillbox/v2/snippets.json", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), core::write_store_text(store).value());
    // Loaded from the other window, so the list comes by way of the file and not from what the
    // saving page had sent.
    EXPECT_EQ(call(quick_page, R"({"op":"load_snippets","args":{}})"), R"({"ok":)" + list + "}");

    // A save the quick road leaves alone still gets the general road's refusal, and writes nothing.
    const auto refused = nlohmann::json::parse(call(
        main_page, R"({"op":"save_snippets","args":{"store":{"snippets":[{"id":"x","id":"y"}]}}})"));
    EXPECT_TRUE(refused.value("err", "").starts_with("mensaje del puente no válido")) << refused;
    // Loading again is the proof that the refused save left the file as it was.
    EXPECT_EQ(call(quick_page, R"({"op":"load_snippets","args":{}})"), R"({"ok":)" + list + "}");

    // A save cut short by a NUL would read as whole; the tail makes it a refusal.
    const std::string save_call = R"({"op":"save_snippets","args":{"store":{"snippets":[]}}})";
    // The length is given because a C string would end at the NUL and add nothing. What precedes
    // the NUL is a complete, valid save of an empty list, so running it would wipe the store.
    const auto tailed = nlohmann::json::parse(call(main_page, save_call + std::string("\0", 1) + "{}"));
    EXPECT_NE(tailed.value("err", "").find("byte NUL"), std::string::npos) << tailed;
    EXPECT_EQ(call(quick_page, R"({"op":"load_snippets","args":{}})"), R"({"ok":)" + list + "}");

    // Each window has its own view of the file: quick loading a file changed by hand does not let
    // the manager's older list replace it without a copy.
    const auto folder_path = std::filesystem::path(folder) / "Quillbox/v2";
    // The space after the colon is kept in the expected copy too, so the copy has to hold the
    // file's own bytes and not a rewritten list.
    const std::string by_hand = R"({"snippets": []})";
    std::ofstream(folder_path / "snippets.json", std::ios::binary | std::ios::trunc) << by_hand;
    EXPECT_EQ(call(quick_page, R"({"op":"load_snippets","args":{}})"), R"({"ok":{"snippets":[]}})");
    // The main window last saw the list it saved, not the file changed by hand. Its save succeeds,
    // but the file it did not know about is first set aside under a new name.
    EXPECT_EQ(call(main_page, save_call), R"({"ok":null})");
    std::vector<std::string> copies;
    for (const auto& entry : std::filesystem::directory_iterator(folder_path)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with("snippets.replaced-")) {
            std::ifstream copy(entry.path(), std::ios::binary);
            copies.emplace_back(std::istreambuf_iterator<char>(copy), std::istreambuf_iterator<char>());
        }
    }
    // Exactly one copy: the earlier saves and loads, made with an up-to-date view, left none.
    EXPECT_EQ(copies, std::vector<std::string>{by_hand});

    if (saved_xdg) {
        ::setenv("XDG_DATA_HOME", saved_xdg->c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    std::filesystem::remove_all(folder);
}

// Saves go to the writer thread and are answered from there, in the order sent; a load served
// after them reads the last one, and a bridge that goes away first writes what is still queued.
TEST(BridgeWriter, WritesSavesInOrderOffTheCallingThreadAndLoadsAfterThem) {
    char folder[] = "/tmp/quillbox-bridge-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> saved_xdg = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_DATA_HOME", folder, 1);
    const auto save_of = [](int n) {
        const core::SnippetStore store{{{"a1", ";h", "texto " + std::to_string(n), "n", "General", true, "t", "t"}}};
        // Shared, because the text must outlive the loop's turn: the bridge gets a view of it
        // together with the owner that keeps it alive while the save is queued.
        return std::make_shared<const std::string>(R"({"op":"save_snippets","args":{"store":)" +
                                                   core::store_to_json(store).dump() + "}}");
    };
    const std::string last_list = core::store_to_json(core::SnippetStore{
        {{"a1", ";h", "texto 39", "n", "General", true, "t", "t"}}}).dump();
    const auto ui_thread = std::this_thread::get_id();
    config::Configuration config = config::make_configuration();
    FakeApplication app;
    FakePageHost host;
    std::mutex mutex;
    std::vector<std::string> answers;
    // Starts true and is only ever narrowed, so one answer on the calling thread is enough to turn
    // it false for good.
    bool answered_off_thread = true;
    {
        Bridge bridge{config, app, host};
        for (int n = 0; n < 40; n++) {
            auto text = save_of(n);
            // The number is captured by value since the callback may run after the loop has moved
            // on; the rest outlives the bridge and is shared by reference.
            bridge.serve_message(main_page, *text, text, [&, n](std::string reply) {
                // The callbacks run on the writer's thread while this one may be reading, so both
                // sides take the mutex.
                std::lock_guard lock(mutex);
                answered_off_thread = answered_off_thread && std::this_thread::get_id() != ui_thread;
                answers.push_back(std::to_string(n) + reply);
            });
        }
        std::string load;
        // No owner is passed because this text is a literal. The result is read on the very next
        // line without a lock, which relies on a load being answered before serve_message returns.
        bridge.serve_message(quick_page, R"({"op":"load_snippets","args":{}})", nullptr,
                             [&](std::string reply) { load = std::move(reply); });
        EXPECT_EQ(load, R"({"ok":)" + last_list + "}");
        {
            std::lock_guard lock(mutex);
            // The load had to wait for the saves queued before it, so all 40 answers are in by now
            // without any waiting here.
            ASSERT_EQ(answers.size(), 40u);
            for (int n = 0; n < 40; n++) EXPECT_EQ(answers[static_cast<std::size_t>(n)], std::to_string(n) + R"({"ok":null})");
            EXPECT_TRUE(answered_off_thread);
        }
        // Queued and not yet written when the bridge goes.
        for (int n = 0; n < 40; n++) {
            // Counts down, so the last save queued is number 0. The first round ended on 39, so
            // finding 0 in the file shows that the second round was written to its end.
            auto text = save_of(39 - n);
            bridge.serve_message(main_page, *text, text, [](std::string) {});
        }
    }
    // Read only after the inner block has closed, since it is the bridge's destructor that
    // finishes the queue.
    std::ifstream file(std::filesystem::path(folder) / "Quillbox/v2/snippets.json", std::ios::binary);
    const std::string written(std::istreambuf_iterator<char>(file), {});
    EXPECT_NE(written.find("\"texto 0\""), std::string::npos);

    if (saved_xdg) {
        ::setenv("XDG_DATA_HOME", saved_xdg->c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    std::filesystem::remove_all(folder);
}

// Calls that arrive numbered are served in the page's order, whatever order they came in.
TEST_F(BridgeTest, ServesNumberedCallsInThePagesOrder) {
    std::vector<std::string> answers;
    // Each answer is recorded with its call's number, so the list shows both the order of serving
    // and which call got which reply.
    const auto serve = [&](const platform::PageRef& page, std::uint64_t number, std::string text) {
        auto owned = std::make_shared<const std::string>(std::move(text));
        bridge.serve_numbered(page, number, *owned, owned, [&answers, number](std::string reply) {
            answers.push_back(std::to_string(number) + " " + reply);
        });
    };
    const std::string state = R"({"op":"expansion_state","args":{}})";
    const auto set = [](bool on) { return R"({"op":"set_expansion","args":{"enabled":)" + std::string(on ? "true" : "false") + "}}"; };

    // Number 3 comes first and waits, then 2 waits behind the missing 1. When 1 arrives all three
    // run in turn, and 3 reads false because 2 has just switched the flag off.
    serve(main_page, 3, state);
    serve(main_page, 2, set(false));
    EXPECT_TRUE(answers.empty());
    serve(quick_page, 1, state);  // each window's page counts for itself
    serve(main_page, 1, state);
    EXPECT_EQ(answers, (std::vector<std::string>{"1 {\"ok\":true}", "1 {\"ok\":true}", "2 {\"ok\":null}",
                                                 "3 {\"ok\":false}"}));

    // A number served already, or far ahead of the page's next one, is refused at once and runs nothing.
    answers.clear();
    // The page's next number is now 4. So 3 and 0 are past, 261 is too far ahead, and the first 5
    // waits without an answer while the second is refused: five calls, four answers.
    serve(main_page, 3, set(true));
    serve(main_page, 0, set(true));
    serve(main_page, 4 + 257, set(true));
    serve(main_page, 5, set(true));
    serve(main_page, 5, set(true));  // the same number twice
    ASSERT_EQ(answers.size(), 4u);
    for (const auto& answer : answers) EXPECT_NE(answer.find("fuera de turno"), std::string::npos) << answer;
    // Every one of those calls would have switched the flag on, so false shows that none ran. This
    // way in takes no number and leaves the count alone.
    EXPECT_EQ(call(main_page, state), R"({"ok":false})");

    // A new page counts from 1 again; what the old one left waiting is answered, not run.
    answers.clear();
    bridge.forget_page("main");
    // The one answer is for the 5 that was still waiting for 4. Its page would otherwise never
    // hear back.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].starts_with("5 ")) << answers[0];
    EXPECT_NE(answers[0].find("fuera de turno"), std::string::npos);
    serve(main_page, 1, state);
    EXPECT_EQ(answers.back(), "1 {\"ok\":false}");
    call(main_page, set(true));  // the flag is the process's: leave it as it starts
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
