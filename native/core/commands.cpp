/*
 * Answers the pages' calls by name: a constant table pairs each command name with a function and a
 * mark telling whether it needs the store. handle_command looks the name up and runs the entry
 * over the store; handle_storeless_command does the same without one and turns store commands
 * away. Both go through run_command, which turns exceptions into failure texts, so a caller sees
 * no such command, a JSON result or a message. load_snippets_text bypasses the table to write its
 * reply directly as text. The expansion flag is the one piece of mutable state held here.
 */
#include "core/commands.hpp"

#include <algorithm>
#include <array>
#include <exception>

#include "config/identity.hpp"
#include "core/json_reader.hpp"
#include "core/store_file.hpp"
#include "core/store_format.hpp"

namespace quillbox::core {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

std::string quoted(std::string_view text) { return "«" + std::string(text) + "»"; }

// Takes the key before the command, the reverse of invalid_argument_text; both are string views,
// so swapped arguments would still compile.
std::unexpected<std::string> invalid_argument(std::string_view key, std::string_view command,
                                              std::string_view reason) {
    return std::unexpected(invalid_argument_text(command, key, reason));
}

// nullptr when the argument is absent (or the arguments are not an object at all).
const json* argument(const json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    const auto found = args.find(key);
    // The pointer leads into args and lasts no longer than it. A key present with JSON null gives
    // a non-null pointer, so it fails the later type check rather than counting as missing.
    return found == args.end() ? nullptr : &*found;
}

CommandOutcome load_snippets(Store& store, std::string_view window) {
    auto loaded = store.load(window);
    if (!loaded) return std::unexpected(loaded.error());
    return store_to_json(*loaded);
}

CommandOutcome save_snippets(Store& store, const json& args, std::string_view window) {
    constexpr std::string_view command = "save_snippets";
    const json* value = argument(args, "store");
    if (value == nullptr) return invalid_argument("store", command, missing_value_text);
    // The whole value is read before the save, so a malformed argument never reaches store.save.
    auto read = read_store_value(*value);
    if (!read) return invalid_argument("store", command, read.error());
    auto saved = store.save(*read, window);
    if (!saved) return std::unexpected(saved.error());
    return save_result(*saved);
}

}  // namespace

nlohmann::ordered_json save_result(const SaveOutcome& outcome) {
    if (!outcome.kept_copy) return nullptr;
    // Each inner pair starts with a string, so the JSON library builds an object, not an array of
    // arrays.
    return {{"kept", *outcome.kept_copy}, {"kind", outcome.kept_kind}};
}

namespace {

CommandOutcome set_expansion(const json& args) {
    constexpr std::string_view command = "set_expansion";
    const json* value = argument(args, "enabled");
    if (value == nullptr) return invalid_argument("enabled", command, missing_value_text);
    // No conversion is tried: {"enabled": 1} or {"enabled": "true"} is refused and the flag keeps
    // its value.
    if (!value->is_boolean()) {
        return invalid_argument("enabled", command,
                                "se esperaba " + json_type_text(json::value_t::boolean) + " y hay " + json_type_text(value->type()));
    }
    // Relaxed order is enough because the flag publishes no other data.
    expansion_flag().store(value->get<bool>(), std::memory_order_relaxed);
    return nullptr;
}

// One call of a command: the store (null for a command that needs none), its arguments and the
// calling window.
struct CommandCall {
    Store* store;
    const json& args;
    std::string_view window;
};

struct Command {
    std::string_view name;
    // Must be true for an entry whose function dereferences call.store: handle_storeless_command
    // passes a null store to those marked false.
    bool uses_store;
    CommandOutcome (*run)(const CommandCall& call);
};

// The program's own commands: what the pages may call by name, without a grant.
constexpr std::array<Command, 5> commands{{
    {load_snippets_command, true, [](const CommandCall& call) { return load_snippets(*call.store, call.window); }},
    {"save_snippets", true, [](const CommandCall& call) { return save_snippets(*call.store, call.args, call.window); }},
    {"about_info", false, [](const CommandCall&) { return CommandOutcome(about_info()); }},
    {"expansion_state", false,
     [](const CommandCall&) { return CommandOutcome(ordered_json(expansion_flag().load(std::memory_order_relaxed))); }},
    {"set_expansion", false, [](const CommandCall& call) { return set_expansion(call.args); }},
}};

const Command* find_command(std::string_view name) {
    const auto found = std::find_if(commands.begin(), commands.end(), [&](const Command& c) { return c.name == name; });
    return found == commands.end() ? nullptr : &*found;
}

std::optional<CommandOutcome> run_command(const Command& command, Store* store, const nlohmann::json& args,
                                          std::string_view window) {
    // No command may end the process: whatever the JSON library or the allocator throws becomes a failure.
    try {
        return command.run({store, args, window});
    } catch (const std::exception& ex) {
        // std::unexpect is needed: a bare string would convert to a JSON value and pass as a
        // successful result.
        return CommandOutcome(std::unexpect, std::string(ex.what()));
    } catch (...) {
        return CommandOutcome(std::unexpect, "error desconocido en la orden " + quoted(command.name));
    }
}

}  // namespace

std::atomic<bool>& expansion_flag() {
    // Initialised once, on the first call, even when several threads arrive together.
    static std::atomic<bool> flag{true};
    return flag;
}

std::optional<CommandOutcome> handle_command(Store& store, std::string_view name, const nlohmann::json& args,
                                             std::string_view window) {
    const Command* command = find_command(name);
    if (command == nullptr) return std::nullopt;
    return run_command(*command, &store, args, window);
}

bool command_uses_store(std::string_view name) {
    const Command* command = find_command(name);
    return command != nullptr && command->uses_store;
}

std::optional<CommandOutcome> handle_storeless_command(std::string_view name, const nlohmann::json& args) {
    const Command* command = find_command(name);
    // A store command looks like an unknown name here; command_uses_store tells the two apart.
    if (command == nullptr || command->uses_store) return std::nullopt;
    return run_command(*command, nullptr, args, {});
}

std::string store_json_text(const SnippetStore& store) {
    std::string text;
    // A store read from the file is valid UTF-8; anything else goes through the JSON library,
    // which replaces what it can't write.
    if (!append_store_json(text, store)) {
        // Assigned, not appended, so anything the failed attempt left in text is dropped.
        text = store_to_json(store).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    }
    return text;
}

std::expected<std::string, std::string> load_snippets_text(Store& store, std::string_view window) {
    auto loaded = store.load(window);
    if (!loaded) return std::unexpected(loaded.error());
    try {
        return store_json_text(*loaded);
    } catch (const std::exception& ex) {
        return std::unexpected(std::string(ex.what()));
    }
}

// For key "store", command "save_snippets" and missing_value_text this gives: argumento «store» no
// válido en la orden «save_snippets»: falta el valor.
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason) {
    return "argumento " + quoted(key) + " no válido en la orden " + quoted(command) + ": " + std::string(reason);
}

std::string command_not_found_text(std::string_view name) { return "la orden " + quoted(name) + " no existe"; }

nlohmann::ordered_json about_info() {
    // ordered_json keeps insertion order, so the order of these assignments is the order in the
    // reply.
    ordered_json about = ordered_json::object();
    about["name"] = config::product_name;
    about["version"] = config::version;
    about["copyright"] = config::copyright;
    about["website"] = config::website;
    about["repository"] = config::repository;
    about["license"] = config::license;
    return about;
}

}  // namespace quillbox::core
