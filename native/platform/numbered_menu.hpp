#pragma once
// The tray menu as every renderer numbers it: entries count from 1 in menu order, 0 is the menu
// itself. dbusmenu ids, the GTK popup's items and Win32 command ids are these numbers, and a
// number chosen turns back into the shell's entry id here alone.
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.hpp"

namespace quillbox::platform {

class NumberedMenu {
public:
    static constexpr int root = 0;

    explicit NumberedMenu(std::vector<TrayEntry> entries) : entries_(std::move(entries)) {}

    int count() const { return static_cast<int>(entries_.size()); }
    bool is_entry(int number) const { return number >= 1 && number <= count(); }
    // The root or an entry.
    bool is_known(int number) const { return number == root || is_entry(number); }
    // Only for a number is_entry accepts.
    const TrayEntry& entry(int number) const { return entries_[static_cast<std::size_t>(number - 1)]; }
    // The shell's id for choosing `number`; nothing for the root, a separator or no such entry.
    // A copy: what the choice runs may take the menu away.
    std::optional<std::string> chosen(int number) const {
        if (!is_entry(number) || entry(number).kind == TrayEntryKind::separator) return std::nullopt;
        return entry(number).id;
    }
    const std::vector<TrayEntry>& entries() const { return entries_; }

private:
    std::vector<TrayEntry> entries_;
};

}  // namespace quillbox::platform
