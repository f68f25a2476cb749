/*
 * Pins the values that make_configuration builds, field by field, then exercises the helpers that
 * search, check or parse such values: find_window_definition, validate and parse_semantic_version.
 * A test that needs a broken configuration builds a fresh one and spoils a single part of it, so
 * no state passes between tests. Window order matters: index 0 is main and index 1 is quick.
 */
#include <gtest/gtest.h>

#include "config/configuration.hpp"
#include "config/identity.hpp"

namespace quillbox::config {
namespace {

TEST(Configuration, IdentityCarriesTheParsedVersion) {
    const auto c = make_configuration();
    EXPECT_EQ(c.identity.product_name, "Quillbox");
    EXPECT_EQ(c.identity.package_name, "Quillbox");
    EXPECT_EQ(c.identity.version, "0.2.1");
    // The parsed form has to agree with the version text above; the two empty strings are the
    // pre-release and build parts, which "0.2.1" lacks.
    EXPECT_EQ(c.identity.semantic_version, (SemanticVersion{0, 2, 1, "", ""}));
    EXPECT_EQ(c.identity.identifier, "com.harrowlake.quillbox");
}

TEST(Configuration, MainWindowIsAnOrdinaryDecoratedWindow) {
    const auto c = make_configuration();
    // ASSERT rather than EXPECT, because indexing a shorter list below would read past its end.
    ASSERT_EQ(c.windows.size(), 2u);
    const auto& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Quillbox");
    EXPECT_EQ(w.inner_size, (Size{1024.0, 720.0}));
    EXPECT_EQ(w.min_inner_size, (Size{720.0, 520.0}));
    EXPECT_FALSE(w.max_inner_size);
    EXPECT_FALSE(w.centered);
    EXPECT_TRUE(w.visible);
    EXPECT_TRUE(w.resizable);
    EXPECT_TRUE(w.decorations);
    EXPECT_FALSE(w.always_on_top);
    EXPECT_FALSE(w.skip_taskbar);
}

TEST(Configuration, QuickWindowIsAHiddenBorderlessPanel) {
    const auto c = make_configuration();
    ASSERT_EQ(c.windows.size(), 2u);
    const auto& w = c.windows[1];
    EXPECT_EQ(w.label, "quick");
    EXPECT_EQ(w.url, "index.html#/quick");
    // The escapes are a middle dot, an accented u and an accented a, so the expected title does
    // not depend on the encoding of this source file.
    EXPECT_EQ(w.title, "Quillbox \u00B7 B\u00FAsqueda r\u00E1pida");
    EXPECT_EQ(w.inner_size, (Size{560.0, 360.0}));
    EXPECT_FALSE(w.min_inner_size);
    EXPECT_FALSE(w.max_inner_size);
    EXPECT_TRUE(w.centered);
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.resizable);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.always_on_top);
    EXPECT_TRUE(w.skip_taskbar);
}

TEST(Configuration, SettingsSharedByBothWindows) {
    // The temporary configuration lives until the loop ends, because the range binds to a data
    // member of it and that extends the life of the whole object.
    for (const auto& w : make_configuration().windows) {
        SCOPED_TRACE(w.label);
        EXPECT_TRUE(w.create_at_startup);
        EXPECT_TRUE(w.focus);
        EXPECT_TRUE(w.focusable);
        EXPECT_TRUE(w.maximizable);
        EXPECT_TRUE(w.minimizable);
        EXPECT_TRUE(w.closable);
        EXPECT_TRUE(w.shadow);
        EXPECT_FALSE(w.transparent);
        EXPECT_TRUE(w.accepts_dropped_files);
        EXPECT_TRUE(w.autofill);
        EXPECT_FALSE(w.zoom_hotkeys);
        EXPECT_FALSE(w.browser_extensions);
        EXPECT_FALSE(w.private_browsing);
        EXPECT_FALSE(w.theme);
    }
}

TEST(Configuration, PolicyKeepsItsDirectiveOrderAndNoFinalSemicolon) {
    // The adjacent literals join into one text, so even a reordering that a browser would treat
    // alike fails here.
    EXPECT_EQ(make_configuration().content_security_policy,
              "default-src 'self'; style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
              "font-src https://fonts.gstatic.com; img-src 'self' data:; connect-src 'self'");
}

TEST(Configuration, FindsWindowDefinitionsByLabel) {
    const auto c = make_configuration();
    // An unknown label gives a null pointer, so this must stop the test before the next line
    // dereferences the result.
    ASSERT_NE(find_window_definition(c, "quick"), nullptr);
    EXPECT_EQ(find_window_definition(c, "quick")->title, c.windows[1].title);
    EXPECT_EQ(find_window_definition(c, "settings"), nullptr);
}

TEST(Configuration, ValidationAcceptsTheBuiltConfigurationAndNamesWhatBroke) {
    EXPECT_TRUE(validate(make_configuration()));

    auto swapped = make_configuration();
    // Both definitions stay intact, so their order is the only thing left for validate to object
    // to.
    std::swap(swapped.windows[0], swapped.windows[1]);
    ASSERT_FALSE(validate(swapped));
    EXPECT_NE(validate(swapped).error().find("main y quick"), std::string::npos);

    auto bad_icon = make_configuration();
    // A sound picture of the wrong size: the default icon is 16 by 16 pixels, so being a
    // well-formed icon is not enough.
    bad_icon.default_window_icon = render_icon(32);
    EXPECT_FALSE(validate(bad_icon));

    auto stray_grant = make_configuration();
    // No window carries this label, so the grant points at nothing, and the error has to name the
    // stray label.
    stray_grant.permissions.grants.front().windows.push_back("settings");
    ASSERT_FALSE(validate(stray_grant));
    EXPECT_NE(validate(stray_grant).error().find("settings"), std::string::npos);
}

TEST(SemanticVersion, ParsesTheStandardForms) {
    struct Case {
        const char* text;
        std::optional<SemanticVersion> expected;
    };
    // A version needs exactly three numbers without leading zeros. A hyphen must be followed by
    // non-empty identifiers, so "1.0.0-" and "1.0.0-a..b" fail, while "1.0.0-beta+exp.sha.5114f85"
    // splits at the plus into "beta" and "exp.sha.5114f85".
    const Case cases[] = {
        {"0.2.1", SemanticVersion{0, 2, 1, "", ""}},
        {"10.20.30", SemanticVersion{10, 20, 30, "", ""}},
        {"1.0.0-rc.1", SemanticVersion{1, 0, 0, "rc.1", ""}},
        {"1.0.0+build.7", SemanticVersion{1, 0, 0, "", "build.7"}},
        {"1.0.0-beta+exp.sha.5114f85", SemanticVersion{1, 0, 0, "beta", "exp.sha.5114f85"}},
        {"1.0", std::nullopt},
        {"1.0.0.0", std::nullopt},
        {"01.0.0", std::nullopt},
        {"1.0.x", std::nullopt},
        {"1.0.0-", std::nullopt},
        {"1.0.0-a..b", std::nullopt},
        {"", std::nullopt},
        {"-1.0.0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_semantic_version(c.text), c.expected);
    }
}

}  // namespace
}  // namespace quillbox::config
