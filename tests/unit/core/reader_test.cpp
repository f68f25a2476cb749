// Reading a store from text and from a value, and the bridge's strict JSON parse.
#include <gtest/gtest.h>

#include <string>

#include "core/json_reader.hpp"
#include "core/store_format.hpp"

namespace quillbox::core {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// One text for read_store_text(). The message is checked in two pieces, a fragment and the ending,
// so a case need not spell out what the reader puts between them.
struct TextCase {
    const char* name;
    std::string text;
    std::string fault;     // fragment of the message; empty when the text must read
    std::string position;  // expected suffix of the message
};

// The eight fields of one valid snippet without the braces around them, so that a case can put
// other keys before or after. Read in the order of the Snippet type they give a, b, c, d, e, true,
// f, g, which ReadStoreValue expects; changing a value here changes that result too.
const std::string fields_abc =
    R"("id":"a","abbreviation":"b","content":"c","name":"d","group":"e","enabled":true,"created":"f","modified":"g")";

// Positions name the last character read when the fault shows. In {"snippets":[],"snippets":[]}
// the second key fills columns 16 to 25, so the repeat is reported at 25, its closing quote. A
// missing key shows at the closing brace, as column 11 of {"other":1}, and a number of the wrong
// type at its last digit, as column 2 of 42. Texts with a NUL inside carry the s suffix, because a
// string built from a plain literal would end at that NUL.
std::vector<TextCase> text_cases() {
    return {
        {"empty list", R"({"snippets":[]})", "", ""},
        {"whitespace around, line feeds after", " \t\r\n{\"snippets\": []}\n\n\n", "", ""},
        {"unknown keys skipped at every level",
         R"({"version":{"a":[1,{"snippets":2}]},"snippets":[{"x":{"id":5},)" + fields_abc +
             R"(,"extra":[true],"n":1.5}],"z":null})",
         "", ""},
        {"empty text", "", "no se esperaba el final del texto", " en la línea 1, columna 1"},
        {"byte-order mark", "\xEF\xBB\xBF{\"snippets\":[]}", "marca de orden de bytes (BOM)", " en la línea 1, columna 1"},
        {"second value after the document", R"({"snippets":[]} {})", "se esperaba el final del texto",
         " en la línea 1, columna 17"},
        // The library's lexer alone would take a NUL for the end of the text.
        {"NUL and more after the document", "{\"snippets\":[]}\0{\"x\":1}"s, "no se esperaba un byte NUL",
         " en la línea 1, columna 16"},
        {"a lone NUL after a line feed", "{\"snippets\":[]}\n\0"s, "no se esperaba un byte NUL",
         " en la línea 2, columna 1"},
        {"NUL inside a string", "{\"snippets\":[],\"a\0\":1}"s, "carácter de control U+0000",
         " en la línea 1, columna 18"},
        {"syntax error", R"({"snippets":[})", "no se esperaba '}'", " en la línea 1, columna 14"},
        {"document is an array", "[]", "tipo no válido para el documento: se esperaba un objeto y hay una lista",
         " en la línea 1, columna 1"},
        {"document is a number", "42", "tipo no válido para el documento: se esperaba un objeto y hay un número",
         " en la línea 1, columna 2"},
        {"number before a line break", "{\"snippets\":\n12\n}",
         "tipo no válido para la clave \"snippets\": se esperaba una lista y hay un número", " en la línea 2, columna 2"},
        {"snippets missing", R"({"other":1})", "falta la clave \"snippets\"", " en la línea 1, columna 11"},
        {"snippets twice, both empty", R"({"snippets":[],"snippets":[]})", "clave \"snippets\" repetida",
         " en la línea 1, columna 25"},
        {"snippets is an object", R"({"snippets":{}})", "tipo no válido para la clave \"snippets\": se esperaba una lista y hay un objeto",
         " en la línea 1, columna 13"},
        {"snippet is a number", R"({"snippets":[1]})", "tipo no válido para un snippet: se esperaba un objeto y hay un número",
         " en la línea 1, columna 14"},
        {"snippet lacks modified",
         "{\"snippets\": [\n"
         R"({"id":"a","abbreviation":"b","content":"c","name":"d","group":"e","enabled":true,"created":"f"})"
         "\n]}",
         "falta la clave \"modified\"", " en la línea 2, columna 95"},
        {"field repeated", R"({"snippets":[{"id":"a","id":"b"}]})", "clave \"id\" repetida", " en la línea 1, columna 27"},
        {"enabled as a string",
         R"({"snippets":[{"id":"a","abbreviation":"b","content":"c","name":"d","group":"e","enabled":"true","created":"f","modified":"g"}]})",
         "tipo no válido para la clave \"enabled\": se esperaba un booleano y hay un texto", " en la línea 1, columna 95"},
        {"content null", R"({"snippets":[{"id":"a","abbreviation":"b","content":null}]})",
         "tipo no válido para la clave \"content\": se esperaba un texto y hay null", " en la línea 1, columna 56"},
        {"content a number", R"({"snippets":[{"id":"a","abbreviation":"b","content":7,"name":"d"}]})",
         "tipo no válido para la clave \"content\": se esperaba un texto y hay un número", " en la línea 1, columna 53"},
        {"name an array", R"({"snippets":[{"id":"a","abbreviation":"b","content":"c","name":[]}]})",
         "tipo no válido para la clave \"name\": se esperaba un texto y hay una lista", " en la línea 1, columna 64"},
    };
}

TEST(ReadStoreText, AcceptsExactlyTheStoreShape) {
    for (const auto& c : text_cases()) {
        SCOPED_TRACE(c.name);
        const auto store = read_store_text(c.text);
        // The streamed error() is evaluated only when the expectation fails, which is just when
        // the result holds an error. The continue matters as well, since an accepted text has no
        // message to look into.
        if (c.fault.empty()) {
            EXPECT_TRUE(store.has_value()) << store.error();
            continue;
        }
        ASSERT_FALSE(store.has_value());
        EXPECT_NE(store.error().find(c.fault), std::string::npos) << store.error();
        // Checked as an ending, so nothing may follow the position. For the case {"snippets":[}
        // the list of expected tokens stands between the fragment and this suffix, and is checked
        // word for word in LibraryFaultsReadInSpanish.
        EXPECT_TRUE(store.error().ends_with(c.position)) << store.error();
    }
}

// Two snippets share the id "same" and both must survive in their order: the reader does not treat
// an id as unique. The second has its keys in reverse, so fields have to be matched by name and
// not by place.
TEST(ReadStoreText, KeepsFieldsOrderAndRepeatsButDropsUnknownKeys) {
    // In a raw string \n and \t reach the reader as JSON escapes of two characters; the expected
    // Snippet holds the real line feed and tab, so the comparison also covers their decoding.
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

// The JSON library's own syntax faults, reworded: every path of its message (what it read, what it
// expected, where it was, the lexer's description) and an unknown shape passed through unchanged.
TEST(ReadStoreText, LibraryFaultsReadInSpanish) {
    // Whole messages, so a change in the library's wording shows up here first. Unprintable input
    // is quoted by its code, as the tab in '"a<U+0009>'. The lone surrogate is reported at column
    // 27, the closing quote, because only there is it clear that no second half follows; 1e999
    // fills columns 20 to 24 and is reported at 24.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {R"({"snippets":[})",
         "error de sintaxis al leer un valor: no se esperaba '}'; se esperaba '[', '{' o un literal en la línea 1, "
         "columna 14"},
        {R"({"snippets" []})",
         "error de sintaxis al leer el separador de objeto: no se esperaba '['; se esperaba ':' en la línea 1, "
         "columna 13"},
        {R"({snippets:[]})", "error de sintaxis al leer una clave de objeto: literal no válido; lo último leído: '{s'; "
                             "se esperaba un texto en la línea 1, columna 2"},
        {"{\"snippets\":[],\"x\":\"a\tb\"}",
         "error de sintaxis al leer un valor: texto no válido: el carácter de control U+0009 (HT) debe escaparse "
         "como \\u0009 o \\t; lo último leído: '\"a<U+0009>' en la línea 1, columna 22"},
        {R"({"snippets":[],"x":"\ud800"})",
         "error de sintaxis al leer un valor: texto no válido: el sustituto U+D800..U+DBFF debe ir seguido de "
         "U+DC00..U+DFFF; lo último leído: '\"\\ud800\"' en la línea 1, columna 27"},
        {R"({"snippets":[],"x":-})",
         "error de sintaxis al leer un valor: número no válido: se esperaba un dígito tras '-'; lo último leído: "
         "'-}' en la línea 1, columna 21"},
        {R"({"snippets":[],"x":1e999})", "número fuera de rango: '1e999' en la línea 1, columna 24"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto store = read_store_text(c.text);
        ASSERT_FALSE(store.has_value());
        EXPECT_EQ(store.error(), c.message);
    }
    // The rewording has to fall back to the text it was given when it does not know its shape, so
    // that a new library message reaches the user in English and is not lost.
    EXPECT_EQ(spanish_library_text("syntax error - something new"), "syntax error - something new");
}

// One ready-made value for read_store_value(). A parsed value no longer knows the line or column
// it came from, so fault is the whole message and is compared for equality.
struct ValueCase {
    const char* name;
    json value;
    std::string fault;
};

TEST(ReadStoreValue, SameRulesWithoutPosition) {
    // Each variant below is this valid value with a single change, so that a refusal can have only
    // one cause.
    const json good = json::parse("{" + fields_abc + "}");
    json lacks_modified = good;
    lacks_modified.erase("modified");
    json enabled_text = good;
    enabled_text["enabled"] = "true";
    json with_extra = good;
    with_extra["extra"] = json::array({1, 2});

    // The library turns a braced list into an object when every element is a pair that starts with
    // a string, and into an array otherwise. So {{"snippets", {good, with_extra}}, {"other", 1}}
    // is an object whose "snippets" is an array of two objects, and {nullptr} is an array holding
    // one null.
    const std::vector<ValueCase> cases = {
        {"good, extra key ignored", {{"snippets", {good, with_extra}}, {"other", 1}}, ""},
        {"not an object", json::array(), "tipo no válido para el documento: se esperaba un objeto y hay una lista"},
        {"snippets missing", json::object(), "falta la clave \"snippets\""},
        {"snippets not an array", {{"snippets", "x"}}, "tipo no válido para la clave \"snippets\": se esperaba una lista y hay un texto"},
        {"snippet not an object", {{"snippets", {nullptr}}}, "tipo no válido para un snippet: se esperaba un objeto y hay null"},
        {"snippet lacks modified", {{"snippets", {lacks_modified}}}, "falta la clave \"modified\""},
        {"enabled as text", {{"snippets", {enabled_text}}},
         "tipo no válido para la clave \"enabled\": se esperaba un booleano y hay un texto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto store = read_store_value(c.value);
        if (c.fault.empty()) {
            ASSERT_TRUE(store.has_value()) << store.error();
            // Every case without a fault has to hold two snippets, the second equal to fields_abc
            // once unknown keys are dropped; a new accepted case must keep to that. The size is
            // asserted, not just expected, because the next line indexes the second element.
            ASSERT_EQ(store->snippets.size(), 2U);
            EXPECT_EQ(store->snippets[1], (Snippet{"a", "b", "c", "d", "e", true, "f", "g"}));
            continue;
        }
        ASSERT_FALSE(store.has_value());
        EXPECT_EQ(store.error(), c.fault);
    }
}

// The library's plain parser keeps the last of two equal keys without a word, so this refusal has
// to come from the bridge's own parse. The position is the closing quote of the second key: in
// {"op":"a","op":"b"} that key fills columns 11 to 14. The second case puts the repeat inside an
// object within an array, three objects down, to show that the check is not confined to the top
// level.
TEST(ParseBridgeJson, RefusesARepeatedKeyAtAnyDepth) {
    const struct {
        std::string text;
        std::string fault;
    } cases[] = {
        {R"({"op":"a","op":"b"})", "clave \"op\" repetida en la línea 1, columna 14"},
        {R"({"op":"x","args":{"store":{"snippets":[{"id":"a","id":"b"}]}}})",
         "clave \"id\" repetida en la línea 1, columna 53"},
        {"{\"op\":\"x\"}\n[]", "se esperaba el final del texto en la línea 2, columna 1"},
        // nlohmann 3.11.3 words an empty text apart from one of only white space; the reader does not.
        {"", "error de sintaxis al leer un valor: no se esperaba el final del texto; se esperaba '[', '{' o un literal "
               "en la línea 1, columna 1"},
        {" \n", "error de sintaxis al leer un valor: no se esperaba el final del texto; se esperaba '[', '{' o un literal "
                 "en la línea 2, columna 1"},
        {"{\"op\":\"x\",\"args\":{}}\0\"rest\""s,
         "no se esperaba un byte NUL; se esperaba el final del texto en la línea 1, columna 21"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_bridge_json(c.text);
        ASSERT_FALSE(parsed.has_value());
        // Looked for as a fragment, so a case may leave out the beginning of the message, as the
        // one with a second value after the document does.
        EXPECT_NE(parsed.error().find(c.fault), std::string::npos) << parsed.error();
    }
}

TEST(ParseBridgeJson, BuildsTheSameValueAsThePlainParser) {
    // The two neighbouring objects both have "id" with the same value, and that is no repeat: keys
    // count within their own object. A check that remembered keys across the whole text would
    // refuse this. The rest covers negative and fractional numbers, null, empty containers, nested
    // arrays, and the same kind of letter written both raw and as an escape.
    const std::string text =
        R"({"op":"save_snippets","args":{"store":{"snippets":[{"id":"1","n":[1,-2,3.5,true,null,{"a":{}}]},)"
        R"({"id":"1","n":[]}]},"deep":[[[["ñ\u00e1\n"]]]]}})";
    const auto parsed = parse_bridge_json(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, json::parse(text));
    // Unlike the store reader, which insists on an object, this parse accepts a bare value with
    // white space around it; checking the shape of a request is left to whoever calls it.
    EXPECT_EQ(parse_bridge_json("  7 ").value(), json(7));
}

}  // namespace
}  // namespace quillbox::core
