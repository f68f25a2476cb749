// The five commands as the bridge calls them.
#include <gtest/gtest.h>

#include <string>

#include "core/commands.hpp"
#include "core/store_format.hpp"
#include "test_support.hpp"

namespace quillbox::core {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::write_file;

// Written without spaces or line breaks, unlike the indented text a save produces, so comparing
// bytes reveals even a rewrite of the same contents.
const std::string one_snippet_store =
    R"({"snippets":[{"id":"1","abbreviation":";a","content":"uno","name":"Uno","group":"General","enabled":true,)"
    R"("created":"2026-12-15T10:00:00.000Z","modified":"2026-12-15T10:00:00.000Z"}]})";

// GoogleTest builds a new fixture for each test, so each has its own data folder and store. The
// expansion flag is the one thing they share.
class CommandsTest : public ::testing::Test {
protected:
    // The flag outlives the fixture, and some tests leave it false. Without this reset, a later
    // test that expects it to start true would depend on the order of the run.
    void TearDown() override { expansion_flag().store(true, std::memory_order_relaxed); }

    // Two layers: an empty optional means the name is no command at all, while a filled one holds
    // either the command's JSON result or its error text.
    std::optional<CommandOutcome> call(std::string_view name, const json& args = json::object()) {
        return handle_command(store_, name, args);
    }
    // The text of a failure, or a note that there was none.
    std::string failure(std::string_view name, const json& args) {
        // Both notes are in parentheses, so an unexpected outcome shows in the failed comparison
        // instead of reading a value that is not there.
        const auto outcome = call(name, args);
        if (!outcome) return "(not handled)";
        return outcome->has_value() ? "(succeeded: " + outcome->value().dump() + ")" : outcome->error();
    }
    fs::path store() const { return home_.store_path(); }

private:
    testing::ScratchDataHome home_;
    // Must stay below home_: members are built in the order of declaration, and this one takes its
    // folders from home_.
    Store store_{home_.folders()};
};

TEST_F(CommandsTest, NamesMustMatchExactly) {
    // Near misses by case, a missing letter, a trailing space, nothing at all, and the beginning
    // of about_info.
    for (const char* name : {"Load_snippets", "load_snippet", "LOAD_SNIPPETS", "load_snippets ", "", "about"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(call(name).has_value());
    }
    EXPECT_EQ(command_not_found_text("load_snippet"), "la orden «load_snippet» no existe");
    EXPECT_FALSE(std::filesystem::exists(store()));
}

TEST_F(CommandsTest, ExpansionFlagStartsTrueAndFollowsSetExpansion) {
    EXPECT_EQ(call("expansion_state")->value(), true);
    // JSON null is the result of a command that succeeds with nothing to report.
    EXPECT_EQ(call("set_expansion", {{"enabled", false}})->value(), nullptr);
    EXPECT_EQ(call("expansion_state", {{"unrelated", 1}})->value(), false);
    // What the tray's toggle does: load, then store the inverse.
    auto& flag = expansion_flag();
    flag.store(!flag.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // The command sees what was written straight to the flag, so both work on one value.
    EXPECT_EQ(call("expansion_state")->value(), true);
    EXPECT_EQ(call("set_expansion", {{"enabled", true}})->value(), nullptr);
    EXPECT_EQ(call("expansion_state")->value(), true);
}

// The bridge runs a command without the store on the UI thread: a store command never runs so.
TEST_F(CommandsTest, OnlyTheCommandsWithoutTheStoreRunWithoutOne) {
    for (const char* name : {"load_snippets", "save_snippets"}) {
        EXPECT_TRUE(command_uses_store(name)) << name;
        EXPECT_FALSE(handle_storeless_command(name, {{"store", json::parse(one_snippet_store)}}).has_value()) << name;
    }
    // False here does not mean that the command can run without the store: an unknown name gets
    // false too, and the next line shows it is not handled.
    EXPECT_FALSE(command_uses_store("load_snippet"));
    EXPECT_FALSE(handle_storeless_command("load_snippet", json::object()).has_value());
    EXPECT_EQ(handle_storeless_command("set_expansion", {{"enabled", false}})->value(), nullptr);
    EXPECT_EQ(handle_storeless_command("expansion_state", json::object())->value(), false);
    EXPECT_EQ(handle_storeless_command("about_info", json::object())->value(), about_info());
    EXPECT_FALSE(std::filesystem::exists(store()));
}

TEST_F(CommandsTest, RefusedArgumentsChangeNothing) {
    write_file(store(), one_snippet_store);
    // Starting from false makes a lenient reading visible: if 1 or [true] were taken as yes, the
    // flag would turn true.
    expansion_flag().store(false, std::memory_order_relaxed);
    json lacks_group = json::parse(one_snippet_store);
    lacks_group["snippets"][0].erase("group");

    // Null, an object without the key and an array all count as a missing value. A braced list of
    // pairs that begin with a string becomes a JSON object, so the list [true] has to be spelled
    // with json::array.
    const struct {
        const char* command;
        json args;
        std::string expected;
    } cases[] = {
        {"save_snippets", json::object(), "argumento «store» no válido en la orden «save_snippets»: falta el valor"},
        {"save_snippets", nullptr, "argumento «store» no válido en la orden «save_snippets»: falta el valor"},
        {"save_snippets", {{"store", json::object()}},
         "argumento «store» no válido en la orden «save_snippets»: falta la clave \"snippets\""},
        {"save_snippets", {{"store", lacks_group}},
         "argumento «store» no válido en la orden «save_snippets»: falta la clave \"group\""},
        {"save_snippets", {{"store", json::array()}},
         "argumento «store» no válido en la orden «save_snippets»: tipo no válido para el documento: se "
         "esperaba un objeto y hay una lista"},
        {"set_expansion", {{"enabled", "false"}},
         "argumento «enabled» no válido en la orden «set_expansion»: se esperaba un booleano y hay un texto"},
        {"set_expansion", {{"enabled", 1}},
         "argumento «enabled» no válido en la orden «set_expansion»: se esperaba un booleano y hay un número"},
        {"set_expansion", json::object(), "argumento «enabled» no válido en la orden «set_expansion»: falta el valor"},
        {"set_expansion", json::array({true}),
         "argumento «enabled» no válido en la orden «set_expansion»: falta el valor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(failure(c.command, c.args), c.expected);
        EXPECT_EQ(read_file(store()), one_snippet_store);
        EXPECT_FALSE(expansion_flag().load(std::memory_order_relaxed));
    }
}

TEST_F(CommandsTest, AboutInfoIsFixedAndOrdered) {
    const auto first = call("about_info", {{"x", 1}});
    ASSERT_TRUE(first && first->has_value());
    // The text is compared, not the JSON value, because equality of values could miss a change in
    // key order. The order is not alphabetical, so the JSON type must keep insertion order.
    EXPECT_EQ(first->value().dump(),
              R"({"name":"Quillbox","version":"0.2.1","copyright":"© 2026 Harrowlake",)"
              R"("website":"https://harrowlake.com/herramientas/quillbox",)"
              R"("repository":"https://git.harrowlake.com/quillbox","license":"MIT"})");
    EXPECT_EQ(call("about_info")->value(), first->value());
}

TEST_F(CommandsTest, SaveThenLoadGoesThroughTheStoreFile) {
    const json first = json::parse(one_snippet_store);
    json second = first;
    second["snippets"].push_back(first["snippets"][0]);
    // The second snippet is a copy of the first, so it needs an id of its own.
    second["snippets"][1]["id"] = "2";

    EXPECT_EQ(call("save_snippets", {{"store", first}})->value(), nullptr);
    EXPECT_EQ(call("save_snippets", {{"store", second}, {"ignored", true}})->value(), nullptr);
    // The second save replaces the first whole, and the file holds exactly the formatter's text,
    // with the extra argument left out.
    EXPECT_EQ(read_file(store()), write_store_text(read_store_value(second).value()).value());

    const auto loaded = call("load_snippets", {{"unrelated", "x"}});
    ASSERT_TRUE(loaded && loaded->has_value()) << loaded->error();
    EXPECT_EQ(loaded->value().dump(), store_to_json(read_store_value(second).value()).dump());

    EXPECT_EQ(call("save_snippets", {{"store", {{"snippets", json::array()}}}})->value(), nullptr);
    // An empty list is a valid store: it is written out, with no line break at the end.
    EXPECT_EQ(read_file(store()), "{\n  \"snippets\": []\n}");
}

TEST_F(CommandsTest, StoreFailuresBecomeTexts) {
    // A regular file now has the folder's name, so the folder cannot be made. Loading fails as
    // saving does, since it needs the folder too.
    write_file(store().parent_path(), "a file where the data folder belongs");
    EXPECT_EQ(failure("load_snippets", json::object()), "no se pudo crear el directorio de datos");
    EXPECT_EQ(failure("save_snippets", {{"store", json::parse(one_snippet_store)}}),
              "no se pudo crear el directorio de datos");
}

TEST_F(CommandsTest, NothingThrowsOutOfTheHandler) {
    // Text that is not UTF-8 makes the JSON library throw while writing; the call fails instead.
    json bad = json::parse(one_snippet_store);
    // The byte 0xFF never occurs in UTF-8. The JSON value accepts it as it is, and only writing it
    // out as text fails.
    bad["snippets"][0]["content"] = "sin \xff UTF-8";
    // Declared outside the macro so that the outcome can be examined after the call.
    std::optional<CommandOutcome> outcome;
    EXPECT_NO_THROW(outcome = call("save_snippets", {{"store", bad}}));
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->has_value());
    EXPECT_NE(outcome->error().find("UTF-8 no válido"), std::string::npos) << outcome->error();
    // The failure comes before any store file appears.
    EXPECT_FALSE(std::filesystem::exists(store()));
}

}  // namespace
}  // namespace quillbox::core
