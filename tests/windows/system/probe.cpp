// Test-only helper run under wine beside Quillbox: it looks at Quillbox's windows from outside,
// clicks its tray icon the way the notification area does, chooses from its tray menu, holds
// Ctrl+Space like another program would, and reads the executable's resources.
//
//   quillbox_probe windows                 one JSON line per Quillbox window
//   quillbox_probe tray left|right|double  a click on the tray icon
//   quillbox_probe menu N                  chooses the N-th entry (from 1, separators not counted)
//                                          of the open tray menu
//   quillbox_probe hold-hotkey             registers Ctrl+Space, says "held", keeps it until killed
//   quillbox_probe resources EXE           the icon group, version record and manifest of EXE
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::string json(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '\r' || c == '\t') {
            out += ' ';
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::wstring class_of(HWND hwnd) {
    wchar_t name[256] = L"";
    ::GetClassNameW(hwnd, name, 256);
    return name;
}

BOOL CALLBACK list_window(HWND hwnd, LPARAM) {
    const std::wstring name = class_of(hwnd);
    if (name != L"QuillboxWindow" && name != L"QuillboxShadowWindow") return TRUE;
    wchar_t title[256] = L"";
    ::GetWindowTextW(hwnd, title, 256);
    RECT client{};
    ::GetClientRect(hwnd, &client);
    RECT outer{};
    ::GetWindowRect(hwnd, &outer);
    const auto style = static_cast<unsigned long>(::GetWindowLongPtrW(hwnd, GWL_STYLE));
    const auto extended = static_cast<unsigned long>(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    const auto class_style = static_cast<unsigned long>(::GetClassLongPtrW(hwnd, GCL_STYLE));
    std::printf(
        "{\"title\":%s,\"class\":%s,\"visible\":%s,\"foreground\":%s,\"width\":%ld,\"height\":%ld,"
        "\"x\":%ld,\"y\":%ld,\"outer_width\":%ld,\"outer_height\":%ld,\"style\":%lu,\"exstyle\":%lu,"
        "\"class_style\":%lu,\"dpi\":%u}\n",
        json(utf8(title)).c_str(), json(utf8(name)).c_str(), ::IsWindowVisible(hwnd) ? "true" : "false",
        ::GetForegroundWindow() == hwnd ? "true" : "false", client.right - client.left, client.bottom - client.top,
        outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top, style, extended, class_style,
        ::GetDpiForWindow(hwnd));
    return TRUE;
}

HWND quillbox_message_window() { return ::FindWindowW(L"com.harrowlake.quillbox", nullptr); }

int click_tray(const std::string& button) {
    HWND owner = quillbox_message_window();
    if (owner == nullptr) {
        std::fprintf(stderr, "no Quillbox message window\n");
        return 1;
    }
    // What the notification area sends with version 4: the event, then the icon's id.
    const auto notify = [&](UINT event) { ::SendMessageW(owner, WM_APP + 1, 0, MAKELPARAM(event, 1)); };
    if (button == "left") {
        notify(WM_LBUTTONDOWN);
        notify(WM_LBUTTONUP);
    } else if (button == "double") {
        notify(WM_LBUTTONDBLCLK);
    } else {
        // The menu is modal in Quillbox: post, so this probe does not wait for it to close.
        ::PostMessageW(owner, WM_APP + 1, 0, MAKELPARAM(WM_RBUTTONUP, 1));
    }
    return 0;
}

int choose_from_menu(int entry) {
    HWND menu = nullptr;
    for (int attempt = 0; attempt < 50 && menu == nullptr; ++attempt) {
        menu = ::FindWindowW(L"#32768", nullptr);
        if (menu == nullptr) ::Sleep(100);
    }
    if (menu == nullptr) {
        std::fprintf(stderr, "no menu is open\n");
        return 1;
    }
    // Keys as the user would press them: the first Down selects the first entry, separators are
    // skipped; the menu's loop in Quillbox reads them from its thread's queue.
    for (int i = 0; i < entry; ++i) {
        ::PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
        ::Sleep(50);
    }
    ::PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    return 0;
}

int hold_hotkey() {
    if (!::RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_NOREPEAT, VK_SPACE)) {
        std::printf("refused %lu\n", ::GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    }
    return 0;
}

int resources(const wchar_t* program) {
    HMODULE module = ::LoadLibraryExW(program, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %lu\n", ::GetLastError());
        return 1;
    }
    // The icon group: each entry's size and whether its image is a PNG.
    HRSRC group = ::FindResourceW(module, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
    std::printf("{\"icon_group\":%s", group ? "true" : "false");
    if (group != nullptr) {
        const auto* bytes = static_cast<const unsigned char*>(::LockResource(::LoadResource(module, group)));
        const int count = bytes[4] | (bytes[5] << 8);
        std::printf(",\"icons\":[");
        for (int i = 0; i < count; ++i) {
            const unsigned char* entry = bytes + 6 + 14 * i;
            const int side = entry[0] == 0 ? 256 : entry[0];
            const int id = entry[12] | (entry[13] << 8);
            HRSRC image = ::FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3) /* RT_ICON */);
            const auto* data = image ? static_cast<const unsigned char*>(::LockResource(::LoadResource(module, image)))
                                     : nullptr;
            const bool png = data != nullptr && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0;
            std::printf("%s{\"size\":%d,\"png\":%s}", i ? "," : "", side, png ? "true" : "false");
        }
        std::printf("]");
    }
    HRSRC manifest = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
    if (manifest != nullptr) {
        const auto* text = static_cast<const char*>(::LockResource(::LoadResource(module, manifest)));
        std::string body(text, ::SizeofResource(module, manifest));
        std::printf(",\"manifest\":%s", json(body).c_str());
    }
    ::FreeLibrary(module);

    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(program, &ignored);
    std::vector<unsigned char> info(size);
    if (size > 0 && ::GetFileVersionInfoW(program, 0, size, info.data())) {
        std::printf(",\"version\":{");
        const wchar_t* keys[] = {L"CompanyName", L"FileDescription", L"FileVersion", L"LegalCopyright",
                                 L"ProductName", L"ProductVersion", L"OriginalFilename"};
        bool first = true;
        for (const wchar_t* key : keys) {
            std::wstring path = std::wstring(L"\\StringFileInfo\\0c0a04b0\\") + key;
            wchar_t* value = nullptr;
            UINT length = 0;
            if (::VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) && value) {
                std::printf("%s%s:%s", first ? "" : ",", json(utf8(key)).c_str(), json(utf8(value)).c_str());
                first = false;
            }
        }
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        if (::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
            std::printf("%s\"fixed\":\"%u.%u.%u.%u\"", first ? "" : ",", HIWORD(fixed->dwFileVersionMS),
                        LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
        }
        std::printf("}");
    }
    std::printf("}\n");
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    const std::wstring command = argv[1];
    if (command == L"windows") {
        ::EnumWindows(list_window, 0);
        return 0;
    }
    if (command == L"tray" && argc > 2) return click_tray(utf8(argv[2]));
    if (command == L"menu" && argc > 2) return choose_from_menu(_wtoi(argv[2]));
    if (command == L"hold-hotkey") return hold_hotkey();
    if (command == L"resources" && argc > 2) return resources(argv[2]);
    return 2;
}
