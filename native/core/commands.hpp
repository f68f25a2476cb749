#pragma once
// The program's own commands, as the page bridge hands them over: a name and an object of arguments.
#include <atomic>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/data_folder.hpp"
#include "core/snippet.hpp"
#include "core/store_file.hpp"

namespace quillbox::core {

// Whether text expansion is on: true at every start, never stored. Relaxed loads and stores only.
std::atomic<bool>& expansion_flag();

using CommandOutcome = std::expected<nlohmann::ordered_json, std::string>;

// The command whose result the bridge writes straight from the store (the largest reply).
inline constexpr std::string_view load_snippets_command = "load_snippets";

// The commands run over the store, one table of names (commands.cpp). nullopt: no command has
// this name, and the bridge answers with command_not_found_text. Otherwise exactly one outcome, a
// result or a failure text; nothing is thrown. `window` is the label of the window whose page
// called: the store remembers what each window last saw of it.
std::optional<CommandOutcome> handle_command(Store& store, std::string_view name, const nlohmann::json& args,
                                             std::string_view window = {});

// Whether the command of this name reads or writes the store; false for a name no command has.
bool command_uses_store(std::string_view name);

// A command that neither reads nor writes the store, run without one on any thread; nullopt for a
// name no such command has (a store command included).
std::optional<CommandOutcome> handle_storeless_command(std::string_view name, const nlohmann::json& args);

// load_snippets with its result as compact JSON text, written straight from the store (the
// bridge's quick road for the largest result): the same text its JSON result would dump to.
std::expected<std::string, std::string> load_snippets_text(Store& store, std::string_view window = {});

// The store as compact JSON text, what load_snippets's result dumps to; a text that is not valid
// UTF-8 has its faulty bytes replaced.
std::string store_json_text(const SnippetStore& store);

// The failure of a call whose argument `key` is missing or not what the command takes; the
// bridge's built-in operations word theirs the same way.
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason);
inline constexpr std::string_view missing_value_text = "falta el valor";

// The bridge's failure for a call that no command answers.
std::string command_not_found_text(std::string_view name);

// The about record: name, version, copyright, website, repository, license, in that order.
nlohmann::ordered_json about_info();

// save_snippets's result: null, or {"kept": the copy's file name, "kind": "replaced" or "invalid"}
// when the save kept beside the store a copy of what it replaced, for the window to say so.
nlohmann::ordered_json save_result(const SaveOutcome& outcome);

}  // namespace quillbox::core
