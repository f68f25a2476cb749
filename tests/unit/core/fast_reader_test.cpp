// The fast reader of whole-store saves must agree with the general one: never take a message the
// general reader refuses, and read the same snippets from every message it takes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json_reader.hpp"
#include "core/fast_reader.hpp"
#include "core/store_format.hpp"

namespace quillbox::core {
namespace {

// What the bridge's general road makes of the message: the store it would save, or nothing.
std::optional<SnippetStore> general_road(std::string_view message) {
    // A parse can succeed on a bare value such as 7, so the root's type is checked as well before
    // a key is looked up in it.
    const auto document = parse_bridge_json(message);
    if (!document || !document->is_object()) return std::nullopt;
    const auto op = document->find("op");
    const auto args = document->find("args");
    // The order of the tests matters: the value of op is read only once it is known to exist, and
    // args is known to be an object before store is looked up inside it.
    if (op == document->end() || *op != "save_snippets" || args == document->end() || !args->is_object()) {
        return std::nullopt;
    }
    const auto store = args->find("store");
    if (store == args->end()) return std::nullopt;
    auto read = read_store_value(*store);
    return read ? std::optional(std::move(*read)) : std::nullopt;
}

// Both parameters are pasted in as raw JSON. content brings its own quotes, so a case can pass 7
// or a malformed string, and extra starts with its own comma because it follows the last field.
std::string snippet_json(std::string_view extra = "", std::string_view content = R"("Hola")") {
    return R"({"id":"a1","abbreviation":";h","content":)" + std::string(content) +
           R"(,"name":"Saludo","group":"General","enabled":true,"created":"2026-01-02T03:04:05.006Z",)"
           R"("modified":"2026-01-02T03:04:05.006Z")" + std::string(extra) + "}";
}

// extra_args stands before the store key and so ends with a comma of its own; an empty list gives
// "snippets":[], a valid store.
std::string save(std::string_view list, std::string_view extra_args = "") {
    return R"({"op":"save_snippets","args":{)" + std::string(extra_args) + R"("store":{"snippets":[)" +
           std::string(list) + "]}}}";
}

struct Case {
    const char* what;
    std::string message;
    bool fast;  // whether the fast path takes it
};

TEST(ReadSaveCall, AgreesWithTheGeneralReader) {
    const std::string one = snippet_json();
    // In the cut-off case the text up to the opening bracket of the list takes 51 bytes, so the 60
    // kept end after {"id":"a1, inside the first snippet's id string.
    const Case cases[] = {
        {"two snippets, one with unknown keys", save(one + "," + snippet_json(R"(,"x":{"y":[1,{"z":null}]})")), true},
        {"escapes and non-ASCII text", save(snippet_json("", R"("dos\nlíneas \u00e9 \"c\" \\ \ud83d\ude00 \u0000")")),
         true},
        {"an empty list", save(""), true},
        {"keys in another order, spaces between tokens",
         R"( { "args" : { "store" : { "snippets" : [ {"modified":"m","created":"c","enabled":false,"group":"g",)"
         R"("name":"n","content":"t","abbreviation":"a","id":"i"} ] } } , "op" : "save_snippets" } )", true},
        {"arguments the command does not take", save(one, R"("other":[1,2],)"), true},
        {"a repeated key in a snippet", save(snippet_json(R"(,"name":"otro")")), false},
        {"a repeated key inside an ignored value", save(snippet_json(R"(,"x":{"k":1,"k":2})")), false},
        {"a repeated op", R"({"op":"save_snippets","op":"save_snippets","args":{"store":{"snippets":[]}}})", false},
        {"a lone surrogate", save(snippet_json("", R"("\ud800")")), false},
        {"raw bytes that are not UTF-8", save(snippet_json("", "\"\xC3\x28\"")), false},
        {"a missing field", save(R"({"id":"a","abbreviation":"","content":"","name":"","group":"","enabled":true,)"
                                 R"("created":""})"), false},
        {"enabled as text", save(R"({"id":"a","abbreviation":"","content":"","name":"","group":"",)"
                                 R"("enabled":"true","created":"","modified":""})"), false},
        {"content as a number", save(snippet_json("", "7")), false},
        {"a snippet that is not an object", save("[]"), false},
        {"a store without snippets", R"({"op":"save_snippets","args":{"store":{}}})", false},
        {"another command", R"({"op":"load_snippets","args":{"store":{"snippets":[]}}})", false},
        {"text after the message", save(one) + " x", false},
        {"a cut-off message", save(one).substr(0, 60), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto fast = read_save_call(c.message);
        const auto general = general_road(c.message);
        // Checked for both outcomes, so a fast reader that refused everything would fail here even
        // though it never disagreed with the general one.
        EXPECT_EQ(fast.has_value(), c.fast);
        if (fast) {
            // An ASSERT leaves the test at once, which keeps the next line from dereferencing an
            // empty result when the general reader refused a message that was taken.
            ASSERT_TRUE(general.has_value());
            EXPECT_EQ(*fast, *general);
        }
    }
}

}  // namespace
}  // namespace quillbox::core
