/*
 * Checks the two ways a page's call is read from its transport. A posted call is judged by its
 * method, origin, referrer, page address and number, and gives the number or nothing. An enveloped
 * call is text that opens with an id, which is split from the message and later wrapped around the
 * reply. Both tests run tables in which an empty optional means the call is turned down.
 */
#include "platform/page_transport.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/origin.hpp"

namespace quillbox::platform {
namespace {

TEST(PageTransport, APostedCallCountsOnlyFromOurOwnPagesWithItsNumber) {
    const char* own = "quillbox://localhost/index.html#/quick";
    const char* other = "https://example.org/index.html";
    // The table holds bare C pointers, so this copy supplies terminated text that must outlive the
    // cases.
    const std::string origin(config::page_origin);
    const char* ours = origin.c_str();
    struct Case {
        PostedCall call;
        std::optional<std::uint64_t> number;
    };
    const Case cases[] = {
        {{"POST", nullptr, own, own, "1"}, 1},
        {{"POST", ours, "quillbox://localhost/", "quillbox://localhost", "18446744073709551615"}, 18446744073709551615ull},
        // Not a call: another method; another origin, sending document or page; no usable number.
        {{"GET", nullptr, own, own, "1"}, std::nullopt},
        {{nullptr, nullptr, own, own, "1"}, std::nullopt},
        {{"POST", "null", own, own, "1"}, std::nullopt},
        {{"POST", "quillbox://localhost.example", own, own, "1"}, std::nullopt},
        {{"POST", "https://example.org", own, own, "1"}, std::nullopt},
        {{"POST", nullptr, nullptr, own, "1"}, std::nullopt},
        {{"POST", nullptr, other, own, "1"}, std::nullopt},
        {{"POST", nullptr, "quillbox://localhostevil/", own, "1"}, std::nullopt},
        {{"POST", nullptr, own, other, "1"}, std::nullopt},
        {{"POST", nullptr, own, nullptr, "1"}, std::nullopt},
        {{"POST", nullptr, own, own, nullptr}, std::nullopt},
        {{"POST", nullptr, own, own, ""}, std::nullopt},
        {{"POST", nullptr, own, own, "0"}, std::nullopt},
        {{"POST", nullptr, own, own, "-1"}, std::nullopt},
        {{"POST", nullptr, own, own, "+1"}, std::nullopt},
        {{"POST", nullptr, own, own, "1 "}, std::nullopt},
        {{"POST", nullptr, own, own, "18446744073709551616"}, std::nullopt},
    };
    // Some cases hold null pointers, from which a std::string must not be built.
    const auto shown = [](const char* text) { return std::string(text != nullptr ? text : "(none)"); };
    for (const auto& [call, number] : cases) {
        const auto checked = check_posted_call(call);
        const std::string what = shown(call.method) + " " + shown(call.origin) + " " + shown(call.referrer) + " " +
                                 shown(call.page_uri) + " " + shown(call.call_number);
        if (number) {
            ASSERT_TRUE(checked) << what;
            EXPECT_EQ(*checked, *number) << what;
        } else {
            EXPECT_FALSE(checked) << what;
        }
    }
}

TEST(PageTransport, AnEnvelopeGivesItsIdAndTheMessageWithoutIt) {
    struct Case {
        const char* text;
        std::optional<EnvelopedCall> call;
    };
    // The id stays text and the message gets its opening brace back: {"id":7,"op":"x"} would give
    // "7" and {"op":"x"}. Fifteen digits pass, sixteen do not.
    const Case cases[] = {
        {R"({"id":7,"op":"about_info","args":{}})", EnvelopedCall{"7", R"({"op":"about_info","args":{}})"}},
        {R"({"id":123456789012345,"op":"x"})", EnvelopedCall{"123456789012345", R"({"op":"x"})"}},
        // The id first, in digits that fit the page's numbers, and something after it.
        {R"({"id":1234567890123456,"op":"x"})", std::nullopt},
        {R"({"op":"x","id":7})", std::nullopt},
        {R"({"id":"7","op":"x"})", std::nullopt},
        {R"({"id":-7,"op":"x"})", std::nullopt},
        {R"({"id":,"op":"x"})", std::nullopt},
        {R"({"id":7})", std::nullopt},
        {R"({"id":7)", std::nullopt},
        {R"( {"id":7,"op":"x"})", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto opened = open_envelope(c.text);
        // Compares presence first, so past the next line both optionals hold a value.
        ASSERT_EQ(opened.has_value(), c.call.has_value()) << c.text;
        if (!opened) continue;
        EXPECT_EQ(opened->id, c.call->id) << c.text;
        EXPECT_EQ(opened->message, c.call->message) << c.text;
    }
    // The id and the reply go in as raw JSON, so "7" comes out as the number 7 and the reply as an
    // object, not a quoted string.
    EXPECT_EQ(reply_envelope("7", R"({"ok":null})"), R"({"id":7,"reply":{"ok":null}})");
}

}  // namespace
}  // namespace quillbox::platform
