#pragma once
// The native end of the page bridge: one router from a page's message to its reply, and the
// record of which page listens to which event.
//
// Page to shell: the text {"op": NAME, "args": OBJECT}; the reply is the text {"ok": VALUE} or
// {"err": TEXT}. Shell to page: the text {"event": NAME, "payload": VALUE}.
#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/configuration.hpp"
#include "platform/page_host.hpp"
#include "core/commands.hpp"
#include "core/snippet.hpp"
#include "core/store_file.hpp"
#include "platform/window.hpp"
#include "shell/list_changes.hpp"
#include "shell/save_writer.hpp"

namespace quillbox::shell {

// The event through which a page hears its own window's focus changes.
inline constexpr std::string_view focus_event = "window.focus";

struct BridgeCall {
    std::string op;
    nlohmann::json args;  // always an object
};

// A call's result or its failure text: the one outcome of the store's commands and of the
// built-in operations alike.
using core::CommandOutcome;

// Refuses malformed JSON, a key repeated anywhere, a missing or non-text "op" and a missing or
// non-object "args".
std::expected<BridgeCall, std::string> decode_bridge_message(std::string_view text);

// Compact text, keys in the order the result holds them.
std::string encode_reply(const CommandOutcome& outcome);
std::string encode_event(std::string_view name, const nlohmann::json& payload);

// Where app events go.
class EventSink {
public:
    virtual ~EventSink() = default;
    // Sends the event to every page that listens to it.
    virtual platform::Outcome emit(std::string_view name, const nlohmann::json& payload) = 0;
};

class Bridge final : public platform::PageMessages, public EventSink {
public:
    // The store's folders come from `folders`, asked at every command: the system's data folder in
    // the program, a fixed folder in tests.
    Bridge(const config::Configuration& config, platform::Application& app, platform::PageHost& host,
           core::Store::FolderResolver folders = core::system_store_dirs);

    // Every call takes its turn in its page's order (a numbered call that came before its turn is
    // held; one already served, or too far ahead, is refused at once). A call that reads or writes
    // the store goes to the writer thread, behind every earlier one of any page, so a load always
    // reads the latest save and file work never overlaps; its reply comes after those of its page's
    // earlier store calls. Any other call (a built-in operation, a command without the store, a
    // refusal) runs on the UI thread at once, after its page's earlier calls of that kind only: no
    // held save, of its own page or another, holds it up. Every reply is given on the UI thread:
    // nothing there ever waits for the disk.
    void receive(platform::PageCall call) override;

    platform::Outcome emit(std::string_view name, const nlohmann::json& payload) override;

    // Tells the window's own page, if it listens, that its window gained or lost focus.
    void focus_changed(std::string_view window_label, bool focused) override;
    void window_shown(std::string_view window_label) override;

    // The page of this window was replaced or destroyed: it listens to nothing any more.
    void forget_page(std::string_view window_label) override;

    bool is_listening(std::string_view window_label, std::string_view event) const;

private:
    // A built-in operation this shell offers; every one is behind the grant list.
    struct Builtin {
        std::string_view op;
        CommandOutcome (Bridge::*run)(const platform::PageRef& page, const BridgeCall& call);
    };
    static const std::array<Builtin, 4> builtins_;

    // What a call came to on the writer thread: its reply, or a built-in operation to run on the
    // UI thread.
    struct WriterResult {
        std::string reply;
        std::optional<BridgeCall> builtin;
    };

    // A call of a page on the writer's road, from its turn to its answer; on the UI thread only.
    struct Pending {
        std::string window_label;
        std::string page_uri;
        std::function<void(std::string reply)> answer;
        // What the writer made of it, once it has.
        std::optional<WriterResult> result;

        platform::PageRef page() const { return {window_label, page_uri}; }
    };

    // A call in its turn: to the writer if it touches the store, its reply then after its page's
    // earlier store calls; else served at the UI thread's next turn.
    void serve(platform::PageCall call);
    // On the UI thread: what the writer made of a call, back in its place.
    static void finished_on_writer(Bridge* bridge, const std::weak_ptr<bool>& alive, const std::shared_ptr<Pending>& pending,
                                   WriterResult result);
    // On the UI thread: answers the window's store calls from the oldest, up to the first still on the writer.
    void answer_in_turn(const std::string& window_label);
    // On the UI thread: a call that touches no store.
    std::string serve_here(const platform::PageCall& call);
    // A save, as a job that a newer save of the same window queued right behind it supersedes.
    void serve_save(platform::PageCall call, bool patched);
    // On the writer thread.
    WriterResult serve_on_writer(const platform::PageCall& call);
    WriterResult serve_general(const platform::PageRef& page, std::string_view text);
    std::string save_reply(std::string_view window, std::string_view text);
    // The whole save that a save sent as a change against the page's previous save stands for, or
    // the reply that asks for it again whole.
    std::expected<std::shared_ptr<const std::string>, std::string> patched_save_text(
        const std::string& window, std::uint64_t number, std::string_view text);
    // A call that asks for its reply as a change against an earlier one of its page.
    WriterResult since_reply(const platform::PageCall& call);

    // On the UI thread.
    CommandOutcome run_builtin(const platform::PageRef& page, const BridgeCall& call);
    CommandOutcome hide_window(const platform::PageRef& page, const BridgeCall& call);
    CommandOutcome listen(const platform::PageRef& page, const BridgeCall& call);
    CommandOutcome unlisten(const platform::PageRef& page, const BridgeCall& call);
    CommandOutcome open_url(const platform::PageRef& page, const BridgeCall& call);

    const config::Configuration& config_;
    platform::Application& app_;
    platform::PageHost& host_;
    // Held by the tasks posted to the UI thread, which do nothing of the bridge's once it is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> listeners_;
    // Windows whose last news was a focus loss: neither shown nor focused since.
    std::set<std::string, std::less<>> focus_lost_;
    // Numbered calls of each window's current page: the next number to serve, and calls that
    // came before their turn.
    struct CallOrder {
        std::uint64_t next = 1;
        std::map<std::uint64_t, platform::PageCall> held;
    };
    std::map<std::string, CallOrder, std::less<>> call_orders_;
    // Each window's calls on the writer's road in their turn and not yet answered, oldest first.
    std::map<std::string, std::deque<std::shared_ptr<Pending>>, std::less<>> unanswered_;

    // Touched only by the writer's jobs, which run one at a time, in order: the store;
    core::Store store_;
    // the digest of the last store each window's page was given by a load that asked for changes,
    // and that call's number: what the next such load's reply is a change against;
    struct LastLoad {
        std::uint64_t number = 0;
        StoreDigest digest;
    };
    std::map<std::string, LastLoad, std::less<>> last_loads_;
    // the text of each window's last numbered save, and its number: what the page's next save may
    // be sent as a change against.
    struct LastSave {
        std::uint64_t number = 0;
        std::shared_ptr<const std::string> text;
    };
    std::map<std::string, LastSave, std::less<>> last_saves_;
    // On the writer thread: the answers of each window's saves that a newer one superseded, given
    // that one's reply once it is written.
    std::map<std::string, std::vector<std::function<void(std::string reply)>>, std::less<>> superseded_;
    // Last member: its destructor writes what is still queued before anything else goes.
    SaveWriter writer_;
};

}  // namespace quillbox::shell
