// Reading a store from text and from a value, and the bridge's strict JSON parse.
#include <gtest/gtest.h>

#include <string>

#include "core/json_reader.hpp"
#include "core/store_format.hpp"

namespace quillbox::core {
namespace {

using nlohmann::json;

struct TextCase {
    const char* name;
    std::string text;
    std::string fault;     // fragment of the message; empty when the text must read
    std::string position;  // expected suffix of the message
};

const std::string fields_abc =
    R"("id":"a","abbreviation":"b","content":"c","name":"d","group":"e","enabled":true,"created":"f","modified":"g")";

std::vector<TextCase> text_cases() {
    return {
        {"empty list", R"({"snippets":[]})", "", ""},
        {"whitespace around, line feeds after", " \t\r\n{\"snippets\": []}\n\n\n", "", ""},
        {"unknown keys skipped at every level",
         R"({"version":{"a":[1,{"snippets":2}]},"snippets":[{"x":{"id":5},)" + fields_abc +
             R"(,"extra":[true],"n":1.5}],"z":null})",
         "", ""},
        {"empty text", "", "unexpected end of input", " at line 1 column 1"},
        {"byte-order mark", "\xEF\xBB\xBF{\"snippets\":[]}", "byte-order mark", " at line 1 column 1"},
        {"second value after the document", R"({"snippets":[]} {})", "expected end of input",
         " at line 1 column 17"},
        {"syntax error", R"({"snippets":[})", "unexpected '}'", " at line 1 column 14"},
        {"document is an array", "[]", "wrong type for the store: expected object, found array",
         " at line 1 column 1"},
        {"document is a number", "42", "wrong type for the store: expected object, found number",
         " at line 1 column 2"},
        {"number before a line break", "{\"snippets\":\n12\n}",
         "wrong type for key \"snippets\": expected array, found number", " at line 2 column 2"},
        {"snippets missing", R"({"other":1})", "missing key \"snippets\"", " at line 1 column 11"},
        {"snippets twice, both empty", R"({"snippets":[],"snippets":[]})", "duplicate key \"snippets\"",
         " at line 1 column 25"},
        {"snippets is an object", R"({"snippets":{}})", "wrong type for key \"snippets\": expected array, found object",
         " at line 1 column 13"},
        {"snippet is a number", R"({"snippets":[1]})", "wrong type for a snippet: expected object, found number",
         " at line 1 column 14"},
        {"snippet lacks modified",
         "{\"snippets\": [\n"
         R"({"id":"a","abbreviation":"b","content":"c","name":"d","group":"e","enabled":true,"created":"f"})"
         "\n]}",
         "missing key \"modified\"", " at line 2 column 95"},
        {"field repeated", R"({"snippets":[{"id":"a","id":"b"}]})", "duplicate key \"id\"", " at line 1 column 27"},
        {"enabled as a string",
         R"({"snippets":[{"id":"a","abbreviation":"b","content":"c","name":"d","group":"e","enabled":"true","created":"f","modified":"g"}]})",
         "wrong type for key \"enabled\": expected boolean, found string", " at line 1 column 95"},
        {"content null", R"({"snippets":[{"id":"a","abbreviation":"b","content":null}]})",
         "wrong type for key \"content\": expected string, found null", " at line 1 column 56"},
        {"content a number", R"({"snippets":[{"id":"a","abbreviation":"b","content":7,"name":"d"}]})",
         "wrong type for key \"content\": expected string, found number", " at line 1 column 53"},
        {"name an array", R"({"snippets":[{"id":"a","abbreviation":"b","content":"c","name":[]}]})",
         "wrong type for key \"name\": expected string, found array", " at line 1 column 64"},
    };
}

TEST(ReadStoreText, AcceptsExactlyTheStoreShape) {
    for (const auto& c : text_cases()) {
        SCOPED_TRACE(c.name);
        const auto store = read_store_text(c.text);
        if (c.fault.empty()) {
            EXPECT_TRUE(store.has_value()) << store.error();
            continue;
        }
        ASSERT_FALSE(store.has_value());
        EXPECT_NE(store.error().find(c.fault), std::string::npos) << store.error();
        EXPECT_TRUE(store.error().ends_with(c.position)) << store.error();
    }
}

TEST(ReadStoreText, KeepsFieldsOrderAndRepeatsButDropsUnknownKeys) {
    const auto store = read_store_text(
        R"({"snippets":[{"id":"same","abbreviation":";a","content":"x\ny\tñ","name":"","group":"G","enabled":false,)"
        R"("created":"t1","modified":"t2","extra":{"k":1}},)"
        R"({"modified":"m","created":"c","enabled":true,"group":"","name":"n","content":"","abbreviation":"","id":"same"}]})");
    ASSERT_TRUE(store.has_value()) << store.error();
    ASSERT_EQ(store->snippets.size(), 2U);
    EXPECT_EQ(store->snippets[0],
              (Snippet{"same", ";a", "x\ny\tñ", "", "G", false, "t1", "t2"}));
    EXPECT_EQ(store->snippets[1], (Snippet{"same", "", "", "n", "", true, "c", "m"}));
}

struct ValueCase {
    const char* name;
    json value;
    std::string fault;
};

TEST(ReadStoreValue, SameRulesWithoutPosition) {
    const json good = json::parse("{" + fields_abc + "}");
    json lacks_modified = good;
    lacks_modified.erase("modified");
    json enabled_text = good;
    enabled_text["enabled"] = "true";
    json with_extra = good;
    with_extra["extra"] = json::array({1, 2});

    const std::vector<ValueCase> cases = {
        {"good, extra key ignored", {{"snippets", {good, with_extra}}, {"other", 1}}, ""},
        {"not an object", json::array(), "wrong type for the store: expected object, found array"},
        {"snippets missing", json::object(), "missing key \"snippets\""},
        {"snippets not an array", {{"snippets", "x"}}, "wrong type for key \"snippets\": expected array, found string"},
        {"snippet not an object", {{"snippets", {nullptr}}}, "wrong type for a snippet: expected object, found null"},
        {"snippet lacks modified", {{"snippets", {lacks_modified}}}, "missing key \"modified\""},
        {"enabled as text", {{"snippets", {enabled_text}}},
         "wrong type for key \"enabled\": expected boolean, found string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto store = read_store_value(c.value);
        if (c.fault.empty()) {
            ASSERT_TRUE(store.has_value()) << store.error();
            ASSERT_EQ(store->snippets.size(), 2U);
            EXPECT_EQ(store->snippets[1], (Snippet{"a", "b", "c", "d", "e", true, "f", "g"}));
            continue;
        }
        ASSERT_FALSE(store.has_value());
        EXPECT_EQ(store.error(), c.fault);
    }
}

TEST(ParseBridgeJson, RefusesARepeatedKeyAtAnyDepth) {
    const struct {
        const char* text;
        std::string fault;
    } cases[] = {
        {R"({"op":"a","op":"b"})", "duplicate key \"op\" at line 1 column 14"},
        {R"({"op":"x","args":{"store":{"snippets":[{"id":"a","id":"b"}]}}})",
         "duplicate key \"id\" at line 1 column 53"},
        {"{\"op\":\"x\"}\n[]", "expected end of input at line 2 column 1"},
        {"", "unexpected end of input; expected '[', '{', or a literal at line 1 column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_bridge_json(c.text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_NE(parsed.error().find(c.fault), std::string::npos) << parsed.error();
    }
}

TEST(ParseBridgeJson, BuildsTheSameValueAsThePlainParser) {
    const std::string text =
        R"({"op":"save_snippets","args":{"store":{"snippets":[{"id":"1","n":[1,-2,3.5,true,null,{"a":{}}]},)"
        R"({"id":"1","n":[]}]},"deep":[[[["ñ\u00e1\n"]]]]}})";
    const auto parsed = parse_bridge_json(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, json::parse(text));
    EXPECT_EQ(parse_bridge_json("  7 ").value(), json(7));
}

}  // namespace
}  // namespace quillbox::core
