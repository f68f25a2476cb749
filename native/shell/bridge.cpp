#include "shell/bridge.hpp"

#include <utility>

#include "config/grants.hpp"
#include "core/commands.hpp"
#include "core/json_reader.hpp"
#include "core/fast_reader.hpp"
#include "core/store_file.hpp"
#include "shell/list_changes.hpp"

namespace quillbox::shell {
namespace {

// Built-in operations are named "component.operation"; Quillbox's own commands never hold a dot.
bool is_builtin(std::string_view op) { return op.find('.') != std::string_view::npos; }

std::string dump_compact(const nlohmann::ordered_json& value) {
    // Replace rather than throw: an operating-system message may not be valid UTF-8.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<std::string, std::string> text_argument(const BridgeCall& call, std::string_view key) {
    const auto found = call.args.find(key);
    if (found == call.args.end()) {
        return std::unexpected(core::invalid_argument_text(call.op, key, core::missing_value_text));
    }
    if (!found->is_string()) {
        return std::unexpected(
            core::invalid_argument_text(call.op, key, "se esperaba un texto y hay " + core::json_type_text(found->type())));
    }
    return found->get<std::string>();
}

// A save is the only message that starts so: its op comes first, as the page writes it. (A
// repeated key is refused, so such a message names no other op.)
constexpr std::string_view save_start = R"({"op":"save_snippets",)";

// How many calls of one page may wait for an earlier one. The page numbers its calls as it
// makes them, so more would mean calls lost on the way, and those never come.
constexpr std::uint64_t max_calls_ahead = 256;

std::string out_of_turn_reply(std::uint64_t number) {
    return encode_reply(std::unexpected("mensaje del puente fuera de turno: " + std::to_string(number)));
}

// The reply of a call whose result is already JSON text: the store, written straight from it.
std::string ok_reply(std::string_view result) {
    std::string reply;
    reply.reserve(result.size() + 8);
    reply.append("{\"ok\":").append(result).append("}");
    return reply;
}

// A save sent as a change that the shell cannot apply: the page sends that save again whole.
std::string resend_reply(std::string_view why) {
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply["resend"] = why;
    return dump_compact(reply);
}

}  // namespace

std::expected<BridgeCall, std::string> decode_bridge_message(std::string_view text) {
    auto parsed = core::parse_bridge_json(text);
    if (!parsed) return std::unexpected("mensaje del puente no válido: " + parsed.error());
    if (!parsed->is_object()) return std::unexpected(std::string("mensaje del puente no válido: no es un objeto"));
    const auto op = parsed->find("op");
    if (op == parsed->end() || !op->is_string()) {
        return std::unexpected(std::string("mensaje del puente no válido: falta el texto \"op\""));
    }
    const auto args = parsed->find("args");
    if (args == parsed->end() || !args->is_object()) {
        return std::unexpected(std::string("mensaje del puente no válido: falta el objeto \"args\""));
    }
    return BridgeCall{op->get<std::string>(), std::move(*args)};
}

std::string encode_reply(const CommandOutcome& outcome) {
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    if (outcome) {
        reply["ok"] = *outcome;
    } else {
        reply["err"] = outcome.error();
    }
    return dump_compact(reply);
}

std::string encode_event(std::string_view name, const nlohmann::json& payload) {
    nlohmann::ordered_json event = nlohmann::ordered_json::object();
    event["event"] = name;
    event["payload"] = payload;
    return dump_compact(event);
}

Bridge::Bridge(const config::Configuration& config, platform::Application& app, platform::PageHost& host,
               core::Store::FolderResolver folders)
    : config_(config), app_(app), host_(host), store_(std::move(folders)) {}

namespace {

// What a call is, told once from its first bytes, before anything of it is parsed.
enum class CallKind { too_large, save, patched_save, since, general };

CallKind kind_of(const platform::PageCall& call) {
    // A message is never larger than the largest store Quillbox reads: it is not even parsed.
    if (call.too_large || call.text.size() > core::max_store_bytes) return CallKind::too_large;
    if (call.text.starts_with(patch_start)) return CallKind::patched_save;
    if (call.text.starts_with(save_start)) return CallKind::save;
    if (call.text.starts_with(since_start)) return CallKind::since;
    return CallKind::general;
}

// The largest call the UI thread parses itself; anything longer is read on the writer thread. A
// built-in's or a small command's arguments are a few bytes.
constexpr std::size_t max_call_bytes_here = 64 * 1024;

// The op of a call whose first key is "op", {"op":"NAME",…} (JSON's white space allowed), told
// from its first bytes; nullopt for any other form, an escape in the name included.
std::optional<std::string_view> leading_op(std::string_view text) {
    const auto skip_space = [&text] {
        const auto start = text.find_first_not_of(" \t\n\r");
        text.remove_prefix(start == std::string_view::npos ? text.size() : start);
    };
    const auto take = [&](std::string_view token) {
        skip_space();
        if (!text.starts_with(token)) return false;
        text.remove_prefix(token.size());
        return true;
    };
    if (!take("{") || !take(R"("op")") || !take(":") || !take("\"")) return std::nullopt;
    const auto end = text.find_first_of("\\\"");
    if (end == std::string_view::npos || text[end] != '"') return std::nullopt;
    return text.substr(0, end);
}

// Whether a call has to go the writer's road: it reads or writes the store, or its form does not
// tell at a glance that it does not. (A repeated key is refused, so the op read here is the op.)
bool touches_store(CallKind kind, const platform::PageCall& call) {
    switch (kind) {
        case CallKind::too_large:
            return false;
        case CallKind::save:
        case CallKind::patched_save:
        case CallKind::since:
            return true;
        case CallKind::general:
            break;
    }
    if (call.text.size() > max_call_bytes_here) return true;
    const auto op = leading_op(call.text);
    if (!op) return true;
    return !is_builtin(*op) && core::command_uses_store(*op);
}

std::string too_large_reply(const platform::PageCall& call) {
    return encode_reply(std::unexpected(
        core::too_large_text("el mensaje", call.too_large ? std::nullopt : std::optional<std::uint64_t>(call.text.size()))));
}

std::string not_serving_reply() {
    return encode_reply(std::unexpected(std::string("Quillbox ya no atiende a las páginas")));
}

}  // namespace

void Bridge::receive(platform::PageCall call) {
    if (call.number == 0) {
        serve(std::move(call));
        return;
    }
    CallOrder& order = call_orders_[call.window_label];
    const std::uint64_t number = call.number;
    if (number < order.next || number - order.next > max_calls_ahead || order.held.contains(number)) {
        host_.post_to_ui([answer = std::move(call.answer), number] { answer(out_of_turn_reply(number)); });
        return;
    }
    if (number != order.next) {
        order.held.emplace(number, std::move(call));
        return;
    }
    ++order.next;
    const std::string window = call.window_label;
    serve(std::move(call));
    // Then every call that was waiting for this one.
    for (;;) {
        const auto found = call_orders_.find(window);
        if (found == call_orders_.end()) return;
        auto held = found->second.held.find(found->second.next);
        if (held == found->second.held.end()) return;
        platform::PageCall next = std::move(held->second);
        found->second.held.erase(held);
        ++found->second.next;
        serve(std::move(next));
    }
}

void Bridge::serve(platform::PageCall call) {
    const CallKind kind = kind_of(call);
    if (!touches_store(kind, call)) {
        // Served at the UI thread's next turn, never while receive runs. Tasks run in the order
        // posted, so the page's calls of this kind keep their order; its calls on the writer do not
        // hold them up.
        host_.post_to_ui([this, alive = std::weak_ptr<bool>(alive_), call = std::move(call)]() mutable {
            std::string reply = alive.expired() ? not_serving_reply() : serve_here(call);
            auto answer = std::move(call.answer);
            call = {};
            answer(std::move(reply));
        });
        return;
    }
    auto pending = std::make_shared<Pending>();
    pending->window_label = call.window_label;
    pending->page_uri = call.page_uri;
    pending->answer = std::move(call.answer);
    unanswered_[call.window_label].push_back(pending);
    // The writer answers through this; the answer comes back to the call's place in its page's order.
    call.answer = [this, alive = std::weak_ptr<bool>(alive_), pending](std::string reply) {
        finished_on_writer(this, alive, pending, {std::move(reply), {}});
    };
    if (kind == CallKind::save || kind == CallKind::patched_save) {
        serve_save(std::move(call), kind == CallKind::patched_save);
        return;
    }
    writer_.submit([this, call = std::move(call), pending]() mutable {
        WriterResult result = serve_on_writer(call);
        // The message's bytes go now; only the answer waits for the UI thread.
        call = {};
        host_.post_to_ui([this, alive = std::weak_ptr<bool>(alive_), pending, result = std::move(result)]() mutable {
            finished_on_writer(this, alive, pending, std::move(result));
        });
    });
}

void Bridge::finished_on_writer(Bridge* bridge, const std::weak_ptr<bool>& alive, const std::shared_ptr<Pending>& pending,
                                WriterResult result) {
    if (alive.expired()) {
        pending->answer(result.builtin ? not_serving_reply() : std::move(result.reply));
        return;
    }
    pending->result = std::move(result);
    bridge->answer_in_turn(pending->window_label);
}

void Bridge::answer_in_turn(const std::string& window_label) {
    for (;;) {
        const auto found = unanswered_.find(window_label);
        if (found == unanswered_.end()) return;
        if (found->second.empty()) {
            unanswered_.erase(found);
            return;
        }
        const std::shared_ptr<Pending> next = found->second.front();
        if (!next->result) return;  // still on the writer: what follows waits for it
        found->second.pop_front();
        std::string reply;
        if (next->result->builtin) {
            reply = encode_reply(run_builtin(next->page(), *next->result->builtin));
        } else {
            reply = std::move(next->result->reply);
        }
        next->answer(std::move(reply));
    }
}

std::string Bridge::serve_here(const platform::PageCall& call) {
    if (kind_of(call) == CallKind::too_large) return too_large_reply(call);
    const auto decoded = decode_bridge_message(call.text);
    if (!decoded) return encode_reply(std::unexpected(decoded.error()));
    if (is_builtin(decoded->op)) return encode_reply(run_builtin(call.page(), *decoded));
    if (auto handled = core::handle_storeless_command(decoded->op, decoded->args)) return encode_reply(std::move(*handled));
    return encode_reply(std::unexpected(core::command_not_found_text(decoded->op)));
}

void Bridge::serve_save(platform::PageCall call, bool patched) {
    std::string saving_window = call.window_label;
    writer_.submit(std::move(saving_window), [this, call = std::move(call), patched](bool superseded) mutable {
        const std::string& window = call.window_label;
        std::string reply;
        if (patched) {
            auto whole = patched_save_text(window, call.number, call.text);
            if (!whole) {
                reply = std::move(whole.error());
            } else if (superseded) {
                // A newer save of this window is next in the queue: its list is written instead,
                // and this call is answered with how that went.
                superseded_[window].push_back(std::move(call.answer));
                return;
            } else {
                reply = save_reply(window, **whole);
            }
        } else {
            // What the page's next save may be sent as a change against.
            if (call.number != 0) {
                last_saves_[window] = {call.number, std::make_shared<const std::string>(call.text)};
            }
            if (superseded) {
                superseded_[window].push_back(std::move(call.answer));
                return;
            }
            reply = save_reply(window, call.text);
        }
        std::vector<std::function<void(std::string reply)>> answers;
        if (auto found = superseded_.find(window); found != superseded_.end()) {
            answers = std::move(found->second);
            superseded_.erase(found);
        }
        answers.push_back(std::move(call.answer));
        call.text = {};
        call.keep.reset();
        host_.post_to_ui([answers = std::move(answers), reply = std::move(reply)]() mutable {
            for (auto& answer : answers) answer(reply);
        });
    });
}

Bridge::WriterResult Bridge::serve_on_writer(const platform::PageCall& call) {
    switch (kind_of(call)) {
        case CallKind::too_large:
            return {too_large_reply(call), {}};
        case CallKind::patched_save:
        case CallKind::save:
            break;  // serve_save
        case CallKind::since:
            return since_reply(call);
        case CallKind::general:
            break;
    }
    return serve_general(call.page(), call.text);
}

std::string Bridge::save_reply(std::string_view window, std::string_view text) {
    // Every keystroke in the editor sends the whole store: read it straight into snippets. Anything
    // that road does not take goes the general way, which also words every refusal.
    if (auto saved = store_.save_call(text, window)) {
        return saved->has_value() ? encode_reply(core::save_result(**saved))
                                  : encode_reply(std::unexpected(saved->error()));
    }
    const auto call = decode_bridge_message(text);
    if (!call) return encode_reply(std::unexpected(call.error()));
    if (auto handled = core::handle_command(store_, call->op, call->args, window)) return encode_reply(std::move(*handled));
    return encode_reply(std::unexpected(core::command_not_found_text(call->op)));
}

Bridge::WriterResult Bridge::serve_general(const platform::PageRef& page, std::string_view text) {
    auto call = decode_bridge_message(text);
    if (!call) return {encode_reply(std::unexpected(call.error())), {}};
    if (is_builtin(call->op)) return {{}, std::move(*call)};
    // The quick view loads the whole store at every show: write the reply straight from the store.
    if (call->op == core::load_snippets_command) {
        auto store = core::load_snippets_text(store_, page.window_label);
        if (!store) return {encode_reply(std::unexpected(store.error())), {}};
        return {ok_reply(*store), {}};
    }
    if (auto handled = core::handle_command(store_, call->op, call->args, page.window_label)) {
        return {encode_reply(std::move(*handled)), {}};
    }
    return {encode_reply(std::unexpected(core::command_not_found_text(call->op))), {}};
}

std::expected<std::shared_ptr<const std::string>, std::string> Bridge::patched_save_text(
    const std::string& window, std::uint64_t number, std::string_view text) {
    const auto found = last_saves_.find(window);
    auto whole = [&]() -> std::expected<std::string, std::string> {
        const auto patch = read_save_patch(text);
        if (!patch) return std::unexpected(patch.error());
        if (found == last_saves_.end()) return std::unexpected(std::string("cambio del puente sin guardado anterior"));
        auto rebuilt = apply_save_patch(*patch, found->second.number, *found->second.text, core::max_store_bytes);
        if (rebuilt && !rebuilt->starts_with(save_start)) {
            return std::unexpected(std::string("cambio del puente que no da un guardado"));
        }
        return rebuilt;
    }();
    if (!whole) {
        // Every later change of this page would be made against a save the shell does not have.
        if (found != last_saves_.end()) last_saves_.erase(found);
        return std::unexpected(resend_reply(whole.error()));
    }
    auto saved = std::make_shared<const std::string>(std::move(*whole));
    if (number != 0) {
        last_saves_[window] = {number, saved};
    } else if (found != last_saves_.end()) {
        last_saves_.erase(found);
    }
    return saved;
}

Bridge::WriterResult Bridge::since_reply(const platform::PageCall& call) {
    const auto since = read_since_call(call.text);
    if (!since) return {encode_reply(std::unexpected(since.error())), {}};
    const auto decoded = decode_bridge_message(since->text);
    if (!decoded || decoded->op != core::load_snippets_command || call.number == 0) {
        return serve_general(call.page(), since->text);
    }
    auto store = store_.load(call.window_label);
    const auto found = last_loads_.find(call.window_label);
    if (!store) {
        if (found != last_loads_.end()) last_loads_.erase(found);
        return {encode_reply(std::unexpected(store.error())), {}};
    }
    StoreDigest digest = digest_store(*store);
    std::string reply;
    if (found != last_loads_.end() && since->base != 0 && found->second.number == since->base) {
        reply = store_patch_reply(since->base, found->second.digest, *store, digest);
    }
    if (reply.empty()) reply = ok_reply(core::store_json_text(*store));
    last_loads_[call.window_label] = {call.number, std::move(digest)};
    return {std::move(reply), {}};
}

const std::array<Bridge::Builtin, 4> Bridge::builtins_{{
    {"window.hide", &Bridge::hide_window},
    {"event.listen", &Bridge::listen},
    {"event.unlisten", &Bridge::unlisten},
    {"opener.open_url", &Bridge::open_url},
}};

CommandOutcome Bridge::run_builtin(const platform::PageRef& page, const BridgeCall& call) {
    // The one place where a page's call of a built-in operation meets the grant list.
    const config::Caller caller{page.window_label, page.window_label, page.page_uri};
    if (auto granted = config::check_grant(config_.permissions, call.op, caller); !granted) {
        return std::unexpected(granted.error());
    }
    for (const Builtin& builtin : builtins_) {
        if (builtin.op == call.op) return (this->*builtin.run)(page, call);
    }
    // Granted but not offered by this shell: the pages of this version call none of the others.
    return std::unexpected(core::command_not_found_text(call.op));
}

CommandOutcome Bridge::hide_window(const platform::PageRef& page, const BridgeCall& call) {
    platform::Window* window = app_.find_window(page.window_label);
    if (window == nullptr) return std::unexpected("no existe la ventana " + std::string(page.window_label));
    // A page hiding its window because it lost the focus may be heard after the window was shown
    // again (a quick Ctrl+Space): that hide answers a showing that is over, so it is let go.
    const auto after_loss = call.args.find("after_focus_loss");
    if (after_loss != call.args.end() && after_loss->is_boolean() && after_loss->get<bool>() &&
        !focus_lost_.contains(page.window_label)) {
        return nullptr;
    }
    if (auto hidden = window->hide(); !hidden) return std::unexpected(hidden.error());
    return nullptr;
}

CommandOutcome Bridge::listen(const platform::PageRef& page, const BridgeCall& call) {
    const auto event = text_argument(call, "event");
    if (!event) return std::unexpected(event.error());
    listeners_[std::string(page.window_label)].insert(*event);
    return nullptr;
}

CommandOutcome Bridge::unlisten(const platform::PageRef& page, const BridgeCall& call) {
    const auto event = text_argument(call, "event");
    if (!event) return std::unexpected(event.error());
    if (auto found = listeners_.find(page.window_label); found != listeners_.end()) found->second.erase(*event);
    return nullptr;
}

CommandOutcome Bridge::open_url(const platform::PageRef&, const BridgeCall& call) {
    const auto url = text_argument(call, "url");
    if (!url) return std::unexpected(url.error());
    if (auto allowed = config::check_open_url(config_.permissions, *url); !allowed) {
        return std::unexpected(allowed.error());
    }
    if (auto opened = host_.open_url(*url); !opened) return std::unexpected(opened.error());
    return nullptr;
}

platform::Outcome Bridge::emit(std::string_view name, const nlohmann::json& payload) {
    const std::string text = encode_event(name, payload);
    platform::Outcome result;
    for (const auto& [label, events] : listeners_) {
        if (!events.contains(name)) continue;
        // One page that can't be reached does not keep the event from the others.
        if (auto sent = host_.send_to_page(label, text); !sent && result) result = sent;
    }
    return result;
}

void Bridge::window_shown(std::string_view window_label) {
    if (auto found = focus_lost_.find(window_label); found != focus_lost_.end()) focus_lost_.erase(found);
}

void Bridge::focus_changed(std::string_view window_label, bool focused) {
    if (focused) {
        window_shown(window_label);
    } else {
        focus_lost_.emplace(window_label);
    }
    if (!is_listening(window_label, focus_event)) return;
    (void)host_.send_to_page(window_label, encode_event(focus_event, focused));
}

void Bridge::forget_page(std::string_view window_label) {
    if (auto found = listeners_.find(window_label); found != listeners_.end()) listeners_.erase(found);
    // The next page holds nothing the old one was sent or sent: changes start again from whole lists.
    writer_.submit([this, window = std::string(window_label)] {
        last_loads_.erase(window);
        last_saves_.erase(window);
        superseded_.erase(window);
    });
    // The next page numbers its calls from 1 again; what the old one left waiting is answered.
    if (auto found = call_orders_.find(window_label); found != call_orders_.end()) {
        auto held = std::move(found->second.held);
        call_orders_.erase(found);
        for (auto& [number, call] : held) call.answer(out_of_turn_reply(number));
    }
}

bool Bridge::is_listening(std::string_view window_label, std::string_view event) const {
    const auto found = listeners_.find(window_label);
    return found != listeners_.end() && found->second.contains(event);
}

}  // namespace quillbox::shell
