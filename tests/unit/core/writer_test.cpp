// The store file's exact text layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/store_format.hpp"

namespace quillbox::core {
namespace {

std::string written(const SnippetStore& store) {
    const auto text = write_store_text(store);
    EXPECT_TRUE(text.has_value()) << text.error();
    // After a refused store the test goes on with empty text, so the caller's comparison fails too
    // instead of throwing.
    return text.value_or("");
}

TEST(WriteStoreText, EmptyStoreIsThreeLines) { EXPECT_EQ(written({}), "{\n  \"snippets\": []\n}"); }

TEST(WriteStoreText, OneSnippetIsFourteenLinesWithoutFinalLineFeed) {
    const SnippetStore store{{{"7f1c", ";email", "hola@ejemplo.es", "Correo", "General", true,
                               "2026-12-15T10:15:00.000Z", "2026-12-15T10:16:00.000Z"}}};
    const std::string text = written(store);
    EXPECT_EQ(text,
              "{\n"
              "  \"snippets\": [\n"
              "    {\n"
              "      \"id\": \"7f1c\",\n"
              "      \"abbreviation\": \";email\",\n"
              "      \"content\": \"hola@ejemplo.es\",\n"
              "      \"name\": \"Correo\",\n"
              "      \"group\": \"General\",\n"
              "      \"enabled\": true,\n"
              "      \"created\": \"2026-12-15T10:15:00.000Z\",\n"
              "      \"modified\": \"2026-12-15T10:16:00.000Z\"\n"
              "    }\n"
              "  ]\n"
              "}");
    // The layout has 13 line feeds. With none after the last brace, that makes 14 lines: three to
    // open, eight fields, three to close.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n') + 1, 14);
}

TEST(WriteStoreText, SnippetsSeparatedByCommaInTheirOrder) {
    // Both snippets have the id "x": the writer neither merges nor rejects duplicates, and it
    // keeps their order.
    const SnippetStore store{{{"x", "", "", "", "", false, "", ""}, {"x", "b", "", "", "", true, "", ""}}};
    EXPECT_EQ(written(store),
              "{\n  \"snippets\": [\n"
              "    {\n      \"id\": \"x\",\n      \"abbreviation\": \"\",\n      \"content\": \"\",\n"
              "      \"name\": \"\",\n      \"group\": \"\",\n      \"enabled\": false,\n"
              "      \"created\": \"\",\n      \"modified\": \"\"\n    },\n"
              "    {\n      \"id\": \"x\",\n      \"abbreviation\": \"b\",\n      \"content\": \"\",\n"
              "      \"name\": \"\",\n      \"group\": \"\",\n      \"enabled\": true,\n"
              "      \"created\": \"\",\n      \"modified\": \"\"\n    }\n"
              "  ]\n}");
}

TEST(WriteStoreText, EscapesOnlyWhatJsonRequiresAndKeepsRawUtf8) {
    // Mixes characters with a short escape, control characters without one, and some that need
    // none: 0x7f, the slash and multi-byte text.
    const std::string content = "\"\\\b\t\n\f\r\x01\x1f\x7f/ ñá·€😀";
    const SnippetStore store{{{"i", "", content, "", "", true, "", ""}}};
    const std::string text = written(store);
    EXPECT_NE(text.find(R"("content": "\"\\\b\t\n\f\r\u0001\u001f)" "\x7f" R"(/ ñá·€😀",)"), std::string::npos)
        << text;
    const auto back = read_store_text(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, store);
}

TEST(WriteStoreText, MatchesTheLibraryPrettyPrintByteForByte) {
    // Every ASCII byte, multi-byte characters at both ends, empty texts, both booleans.
    std::string every_ascii;
    // Adds the 127 bytes from 1 to 0x7f, so each escaping decision is compared with the library's.
    for (int c = 1; c < 0x80; ++c) every_ascii += static_cast<char>(c);
    SnippetStore store;
    store.snippets.push_back({every_ascii, "ñ", "€" + every_ascii + "😀", "", "\x1f", false, "a\"b", "\\"});
    store.snippets.push_back({"", "", "", "", "", true, "", ""});
    // A long plain run followed by a character that needs an escape.
    store.snippets.push_back({"3", "·", std::string(5000, 'x') + "\n", "ä", "\x7f", true, "/", "\t"});
    // The JSON library, indenting by two, is the reference, so the hand-made layout cannot drift
    // from it unnoticed.
    EXPECT_EQ(written(store), store_to_json(store).dump(2));
    // The compact form the bridge replies with, after a prefix it must leave alone.
    std::string compact = "{\"ok\":";
    ASSERT_TRUE(append_store_json(compact, store));
    // The prefix must survive, so the function has to append to the string rather than assign it.
    EXPECT_EQ(compact, "{\"ok\":" + store_to_json(store).dump());
    compact.clear();
    ASSERT_TRUE(append_store_json(compact, {}));
    EXPECT_EQ(compact, R"({"snippets":[]})");
}

TEST(WriteStoreText, RefusesTextThatIsNotUtf8) {
    // Each text breaks one rule of UTF-8. For example, F4 90 80 80 would decode to U+110000, one
    // past the last code point, U+10FFFF.
    const char* const bad[] = {"bad \xff byte", "cut \xC3", "overlong \xE0\x80\x80", "surrogate \xED\xA0\x80",
                               "too high \xF4\x90\x80\x80", "lone \x80 continuation"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        // The bad text sits in the last field, after seven valid ones, so the error has to name
        // "modified"; snippets are numbered from 1.
        const auto written_text = write_store_text({{{"i", "", "", "", "", true, "", text}}});
        ASSERT_FALSE(written_text.has_value());
        EXPECT_EQ(written_text.error(), "UTF-8 no válido en la clave \"modified\" del snippet 1");
    }
    // The highest four-byte and three-byte values, U+10FFFF and U+FFFF, must still be accepted,
    // which fixes the upper edge of the check.
    EXPECT_TRUE(write_store_text({{{"i", "", "\xF4\x8F\xBF\xBF \xEF\xBF\xBF", "", "", true, "", ""}}}).has_value());
}

// The fields must come out in the store's order, with "id" first; sorted keys would put
// "abbreviation" there.
TEST(StoreToJson, CompactObjectWithFieldsInOrder) {
    const SnippetStore store{{{"1", "a", "c\n", "n", "g", false, "t0", "t1"}}};
    EXPECT_EQ(store_to_json(store).dump(),
              R"({"snippets":[{"id":"1","abbreviation":"a","content":"c\n","name":"n","group":"g",)"
              R"("enabled":false,"created":"t0","modified":"t1"}]})");
}

}  // namespace
}  // namespace quillbox::core
