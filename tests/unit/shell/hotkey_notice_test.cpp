/*
 * Checks how a desktop's wording for a key combination is recognised as Ctrl+Space, and which
 * notice the outcome of binding the shortcut gives. Each binding is written as outcome, trigger
 * text, detail. Only the notice quoting another trigger is compared whole; the others are searched
 * for fragments, so the rest of their wording may change without breaking a test.
 */
#include "shell/hotkey_notice.hpp"

#include <gtest/gtest.h>

namespace quillbox::shell {
namespace {

// Case, spacing, order and angle brackets make no difference, but the keys must be exactly Ctrl
// and space: a further modifier makes it false, and so does "Ctrl+Ctrl", which has two parts but
// no space.
TEST(HotkeyNotice, RecognisesCtrlSpaceAsDesktopsWriteIt) {
    const struct {
        const char* description;
        bool ctrl_space;
    } cases[] = {
        {"Ctrl+Space", true},     {"CTRL+space", true},     {"Control+Space", true}, {"<Control>space", true},
        {"Ctrl + Espacio", true}, {"Space+Ctrl", true},     {"Ctrl+Alt+Space", false}, {"Ctrl+Shift+Space", false},
        {"Super+Space", false},   {"Ctrl+K", false},        {"Space", false},        {"Ctrl+Ctrl", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names_ctrl_space(c.description), c.ctrl_space) << c.description;
    }
}

TEST(HotkeyNotice, SaysNothingWhenBoundAsAsked) {
    EXPECT_EQ(binding_notice({platform::BindingOutcome::bound, "Ctrl+Space", ""}), std::nullopt);
    // A desktop that does not describe the trigger gave what was asked, as far as anyone can tell.
    EXPECT_EQ(binding_notice({platform::BindingOutcome::bound, "", ""}), std::nullopt);
}

TEST(HotkeyNotice, NamesTheTriggerTheDesktopChose) {
    EXPECT_EQ(binding_notice({platform::BindingOutcome::bound, "Meta+Alt+K", ""}),
              "Ctrl+Espacio no está disponible; el escritorio asignó Meta+Alt+K a la búsqueda rápida");
}

TEST(HotkeyNotice, AShortcutLeftWithoutAKeyIsAConflict) {
    const auto notice = binding_notice({platform::BindingOutcome::no_key, "", ""});
    // Stops the test here, since dereferencing an empty optional below would be undefined.
    ASSERT_TRUE(notice.has_value());
    EXPECT_NE(notice->find("Ctrl+Espacio ya lo usa otro programa y el escritorio"), std::string::npos);
    EXPECT_NE(notice->find("bandeja"), std::string::npos);
    // A detail appears in parentheses after "otro programa"; the empty one above leaves no
    // parentheses behind.
    const auto named = binding_notice({platform::BindingOutcome::no_key, "", "KWin: Toggle Overview"});
    ASSERT_TRUE(named.has_value());
    EXPECT_NE(named->find("Ctrl+Espacio ya lo usa otro programa (KWin: Toggle Overview) y el escritorio"), std::string::npos);
}

TEST(HotkeyNotice, RefusalAndFailurePointToTheTray) {
    const auto refused = binding_notice({platform::BindingOutcome::refused, "", ""});
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(refused->find("no se permitió el atajo Ctrl+Espacio"), std::string::npos);
    EXPECT_NE(refused->find("bandeja"), std::string::npos);

    const auto failed = binding_notice({platform::BindingOutcome::failed, "", "BindShortcuts: sin sesión"});
    ASSERT_TRUE(failed.has_value());
    EXPECT_NE(failed->find("(BindShortcuts: sin sesión)"), std::string::npos);
    EXPECT_NE(failed->find("bandeja"), std::string::npos);
}

}  // namespace
}  // namespace quillbox::shell
