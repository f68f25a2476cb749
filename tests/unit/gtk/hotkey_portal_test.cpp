/*
 * Runs qt_key over a table of trigger strings and compares the results with Qt key codes: modifier
 * bits ORed with the key, so SHIFT+LOGO+7 is 0x02000000 | 0x10000000 | 0x37, and 0 for triggers it
 * gives no code.
 */
#include "platform/gtk/hotkey_portal.hpp"

#include <gtest/gtest.h>

namespace quillbox::gtk {
namespace {

TEST(QtKey, ReadsTriggersAsThePortalStandardAndPlasmaWriteThem) {
    const struct {
        const char* trigger;
        int code;
    } cases[] = {
        {"CTRL+space", 0x04000020},  {"Ctrl+Space", 0x04000020}, {"Control+space", 0x04000020},
        {"Alt+K", 0x0800004B},       {"SHIFT+LOGO+7", 0x12000037}, {"Meta+Alt+k", 0x1800004B},
        // Nothing else is compared: another key, no key, two keys.
        {"Ctrl+F12", 0},             {"Ctrl+Alt", 0},              {"Ctrl+A+B", 0},
        {"", 0},                     {"Ctrl+", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(qt_key(c.trigger), c.code) << c.trigger;
}

}  // namespace
}  // namespace quillbox::gtk
