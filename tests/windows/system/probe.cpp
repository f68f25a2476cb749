// Test-only helper run under wine beside Quillbox: it looks at Quillbox's windows from outside,
// clicks its tray icon the way the notification area does, chooses from its tray menu, holds
// Ctrl+Space like another program would, and reads the executable's resources.
//
//   quillbox_probe windows                 one JSON line per Quillbox window
//   quillbox_probe wait TITLE STATE SECS   waits until the window TITLE is shown, hidden,
//                                          foreground (shown and in front), moving (its thread runs
//                                          the system's move loop for it, as while a title bar is
//                                          dragged) or still (no such loop), then prints its line;
//                                          status 1 with its last line when SECS pass first
//   quillbox_probe resize TITLE W H        asks the window TITLE to take the outer size W x H, as a
//                                          drag of its frame would, then prints its line
//   quillbox_probe close TITLE             closes the window TITLE as its close button does
//   quillbox_probe move TITLE X Y          puts the window TITLE at X, Y (shown or hidden), as a
//                                          drag would, or a monitor that went away
//   quillbox_probe maximize TITLE          asks the window TITLE to maximise every way the system
//                                          and the web view's drag regions do (a double click on a
//                                          caption, the system command, ShowWindow), then prints its line
//   quillbox_probe screen W H SECS         waits until wine's primary monitor is W x H pixels (wine
//                                          learns the X screen's size a moment after it starts)
//   quillbox_probe icon SECS               waits until a tray icon shows in wine's notification area
//   quillbox_probe tray left|right|double  a click on the tray icon, through the notification area
//   quillbox_probe balloon SECS            waits for a balloon from the notification area, prints its text
//   quillbox_probe taskbar-restart         takes Quillbox's icon away and tells the programs that the
//                                          taskbar started again, as Explorer does after a crash
//   quillbox_probe menu N                  waits for Quillbox's tray menu, then chooses its N-th
//                                          entry (from 1, separators not counted)
//   quillbox_probe post MESSAGE WPARAM     posts MESSAGE (decimal) to Quillbox's hidden window, as
//                                          the system does when the scale or the screen changes
//   quillbox_probe hold-hotkey             registers Ctrl+Space, says "held", keeps it until killed
//   quillbox_probe hold-file FILE GONE [PRESS]  opens FILE sharing reads and writes but no deletes, as
//                                          a scanner or the web view's processes do, says "held",
//                                          and lets go a second after the file GONE no longer
//                                          exists; meanwhile, once the file PRESS exists, it
//                                          delivers Ctrl+Space's hotkey message to Quillbox
//   quillbox_probe resources EXE           the icon group, version record, manifest and PE flags of EXE
#include <windows.h>

#include <shellapi.h>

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

bool is_quillbox_window(HWND hwnd) {
    const std::wstring name = class_of(hwnd);
    return name == L"QuillboxWindow" || name == L"QuillboxShadowWindow";
}

std::wstring title_of(HWND hwnd) {
    wchar_t title[256] = L"";
    ::GetWindowTextW(hwnd, title, 256);
    return title;
}

std::string describe(HWND hwnd) {
    RECT client{};
    ::GetClientRect(hwnd, &client);
    RECT outer{};
    ::GetWindowRect(hwnd, &outer);
    const auto style = static_cast<unsigned long>(::GetWindowLongPtrW(hwnd, GWL_STYLE));
    const auto extended = static_cast<unsigned long>(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    const auto class_style = static_cast<unsigned long>(::GetClassLongPtrW(hwnd, GCL_STYLE));
    char line[1024];
    std::snprintf(
        line, sizeof line,
        "{\"title\":%s,\"class\":%s,\"visible\":%s,\"foreground\":%s,\"width\":%ld,\"height\":%ld,"
        "\"x\":%ld,\"y\":%ld,\"outer_width\":%ld,\"outer_height\":%ld,\"style\":%lu,\"exstyle\":%lu,"
        "\"class_style\":%lu,\"dpi\":%u,\"zoomed\":%s}",
        json(utf8(title_of(hwnd))).c_str(), json(utf8(class_of(hwnd))).c_str(),
        ::IsWindowVisible(hwnd) ? "true" : "false", ::GetForegroundWindow() == hwnd ? "true" : "false",
        client.right - client.left, client.bottom - client.top, outer.left, outer.top, outer.right - outer.left,
        outer.bottom - outer.top, style, extended, class_style, ::GetDpiForWindow(hwnd),
        ::IsZoomed(hwnd) ? "true" : "false");
    return line;
}

BOOL CALLBACK list_window(HWND hwnd, LPARAM) {
    if (is_quillbox_window(hwnd)) std::printf("%s\n", describe(hwnd).c_str());
    return TRUE;
}

struct Search {
    std::wstring title;
    HWND found = nullptr;
};

BOOL CALLBACK find_titled(HWND hwnd, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    if (!is_quillbox_window(hwnd) || title_of(hwnd) != search->title) return TRUE;
    search->found = hwnd;
    return FALSE;
}

// The system's modal move loop runs for the window (a drag of its title bar, SC_MOVE).
bool in_move_loop(HWND hwnd) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return ::GetGUIThreadInfo(::GetWindowThreadProcessId(hwnd, nullptr), &info) &&
           (info.flags & GUI_INMOVESIZE) != 0 && info.hwndMoveSize == hwnd;
}

// Polls in this one process: starting wine for every look costs seconds on a busy machine.
int wait_for_window(const std::wstring& title, const std::wstring& state, int seconds) {
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
    std::string last = "null";
    for (;;) {
        Search search{title};
        ::EnumWindows(find_titled, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) {
            last = describe(search.found);
            const bool visible = ::IsWindowVisible(search.found) != FALSE;
            const bool met = state == L"shown"        ? visible
                             : state == L"hidden"     ? !visible
                             : state == L"foreground" ? visible && ::GetForegroundWindow() == search.found
                             : state == L"moving"     ? in_move_loop(search.found)
                             : state == L"still"      ? !in_move_loop(search.found)
                                                      : false;
            if (met) {
                std::printf("%s\n", last.c_str());
                return 0;
            }
        }
        if (::GetTickCount64() > deadline) {
            std::printf("%s\n", last.c_str());
            return 1;
        }
        ::Sleep(50);
    }
}

HWND quillbox_message_window() { return ::FindWindowW(L"com.harrowlake.quillbox", nullptr); }

int resize_window(const std::wstring& title, int width, int height) {
    Search search{title};
    ::EnumWindows(find_titled, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) {
        std::fprintf(stderr, "no such window\n");
        return 1;
    }
    // The window's own limits (WM_GETMINMAXINFO) apply to a size set from outside as well.
    ::SetWindowPos(search.found, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    std::printf("%s\n", describe(search.found).c_str());
    return 0;
}

int close_window(const std::wstring& title) {
    Search search{title};
    ::EnumWindows(find_titled, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) {
        std::fprintf(stderr, "no such window\n");
        return 1;
    }
    ::PostMessageW(search.found, WM_CLOSE, 0, 0);
    return 0;
}

int move_window(const std::wstring& title, int x, int y) {
    Search search{title};
    ::EnumWindows(find_titled, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) {
        std::fprintf(stderr, "no such window\n");
        return 1;
    }
    ::SetWindowPos(search.found, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    std::printf("%s\n", describe(search.found).c_str());
    return 0;
}

int maximize_window(const std::wstring& title) {
    Search search{title};
    ::EnumWindows(find_titled, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) {
        std::fprintf(stderr, "no such window\n");
        return 1;
    }
    RECT outer{};
    ::GetWindowRect(search.found, &outer);
    const LPARAM at = MAKELPARAM(outer.left + 20, outer.top + 10);
    ::SendMessageW(search.found, WM_NCLBUTTONDBLCLK, HTCAPTION, at);
    ::SendMessageW(search.found, WM_SYSCOMMAND, SC_MAXIMIZE, at);
    ::ShowWindow(search.found, SW_MAXIMIZE);
    // Whatever the window does about it, it has done once it answers a message sent after.
    ::SendMessageW(search.found, WM_NULL, 0, 0);
    std::printf("%s\n", describe(search.found).c_str());
    return 0;
}

int wait_for_screen(long width, long height, int seconds) {
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
    for (;;) {
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        ::GetMonitorInfoW(::MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
        const RECT& area = monitor.rcMonitor;
        if (area.right - area.left == width && area.bottom - area.top == height) return 0;
        if (::GetTickCount64() > deadline) {
            std::printf("%ldx%ld\n", area.right - area.left, area.bottom - area.top);
            return 1;
        }
        ::Sleep(50);
    }
}

bool is_tray_icon(HWND hwnd) {
    // Wine's notification area: one window per icon, in its tray window or docked on its own.
    const std::wstring name = class_of(hwnd);
    return (name == L"__winex11_tray_icon" || name == L"__wine_tray_icon") && ::IsWindowVisible(hwnd);
}

BOOL CALLBACK find_tray_icon(HWND hwnd, LPARAM context) {
    auto* found = reinterpret_cast<HWND*>(context);
    if (is_tray_icon(hwnd)) {
        *found = hwnd;
        return FALSE;
    }
    ::EnumChildWindows(hwnd, find_tray_icon, context);
    return *found == nullptr;
}

// The tests run Quillbox alone on their desktop: the one icon there is its own.
HWND tray_icon(int seconds) {
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
    for (;;) {
        HWND found = nullptr;
        ::EnumWindows(find_tray_icon, reinterpret_cast<LPARAM>(&found));
        if (found != nullptr || ::GetTickCount64() > deadline) return found;
        ::Sleep(50);
    }
}

int click_tray(const std::string& button) {
    HWND icon = tray_icon(60);
    if (icon == nullptr) {
        std::fprintf(stderr, "no tray icon shows\n");
        return 1;
    }
    // The mouse on the icon's window: the notification area tells its owner, with the version-4
    // events that follow (NIN_SELECT, WM_CONTEXTMENU).
    const LPARAM at = MAKELPARAM(4, 4);
    if (button == "left") {
        ::PostMessageW(icon, WM_LBUTTONDOWN, MK_LBUTTON, at);
        ::PostMessageW(icon, WM_LBUTTONUP, 0, at);
    } else if (button == "double") {
        ::PostMessageW(icon, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    } else {
        ::PostMessageW(icon, WM_RBUTTONDOWN, MK_RBUTTON, at);
        ::PostMessageW(icon, WM_RBUTTONUP, 0, at);
    }
    return 0;
}

BOOL CALLBACK find_balloon(HWND hwnd, LPARAM context) {
    constexpr LONG_PTR balloon_style = 0x40;  // TTS_BALLOON
    if (class_of(hwnd) == L"tooltips_class32" && ::IsWindowVisible(hwnd) &&
        (::GetWindowLongPtrW(hwnd, GWL_STYLE) & balloon_style) != 0) {
        *reinterpret_cast<HWND*>(context) = hwnd;
        return FALSE;
    }
    return TRUE;
}

// A tooltip answers WM_GETTEXT with the text it shows.
int wait_for_balloon(int seconds) {
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
    for (;;) {
        HWND balloon = nullptr;
        ::EnumWindows(find_balloon, reinterpret_cast<LPARAM>(&balloon));
        if (balloon != nullptr) {
            wchar_t text[1024] = L"";
            DWORD_PTR length = 0;
            if (::SendMessageTimeoutW(balloon, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 10000,
                                      &length) &&
                length > 0) {
                std::printf("%s\n", utf8(text).c_str());
                return 0;
            }
        }
        if (::GetTickCount64() > deadline) return 1;
        ::Sleep(50);
    }
}

int restart_taskbar() {
    HWND owner = quillbox_message_window();
    if (owner == nullptr) {
        std::fprintf(stderr, "no Quillbox message window\n");
        return 1;
    }
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = owner;
    data.uID = 1;
    if (!::Shell_NotifyIconW(NIM_DELETE, &data)) {
        std::fprintf(stderr, "the icon could not be taken away\n");
        return 1;
    }
    const ULONGLONG deadline = ::GetTickCount64() + 60000;
    while (tray_icon(0) != nullptr) {
        if (::GetTickCount64() > deadline) {
            std::fprintf(stderr, "the icon stayed\n");
            return 1;
        }
        ::Sleep(50);
    }
    ::PostMessageW(HWND_BROADCAST, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    return 0;
}

struct MenuSearch {
    DWORD process;
    HWND found = nullptr;
};

BOOL CALLBACK find_menu(HWND hwnd, LPARAM context) {
    auto* search = reinterpret_cast<MenuSearch*>(context);
    DWORD process = 0;
    ::GetWindowThreadProcessId(hwnd, &process);
    if (process != search->process || !::IsWindowVisible(hwnd) || class_of(hwnd) != L"#32768") return TRUE;
    search->found = hwnd;
    return FALSE;
}

int choose_from_menu(int entry) {
    HWND owner = quillbox_message_window();
    if (owner == nullptr) {
        std::fprintf(stderr, "no Quillbox message window\n");
        return 1;
    }
    MenuSearch search{};
    ::GetWindowThreadProcessId(owner, &search.process);
    // Quillbox's own open menu, not one closing or another program's; a busy machine may take long.
    const ULONGLONG deadline = ::GetTickCount64() + 60000;
    while (search.found == nullptr) {
        ::EnumWindows(find_menu, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) break;
        if (::GetTickCount64() > deadline) {
            std::fprintf(stderr, "no menu is open\n");
            return 1;
        }
        ::Sleep(50);
    }
    // Keys as the user would press them: the first Down selects the first entry, separators are
    // skipped; the menu's loop in Quillbox reads them from its thread's queue, in order.
    for (int i = 0; i < entry; ++i) ::PostMessageW(search.found, WM_KEYDOWN, VK_DOWN, 0);
    ::PostMessageW(search.found, WM_KEYDOWN, VK_RETURN, 0);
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

// The PE header's subsystem version and DLL characteristics, read from the file.
std::string pe_flags(const wchar_t* program) {
    HANDLE file = ::CreateFileW(program, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "null";
    std::vector<unsigned char> head(4096);
    DWORD got = 0;
    ::ReadFile(file, head.data(), static_cast<DWORD>(head.size()), &got, nullptr);
    ::CloseHandle(file);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(head.data());
    if (got < sizeof(IMAGE_DOS_HEADER) || static_cast<DWORD>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64) > got) return "null";
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(head.data() + dos->e_lfanew);
    char line[256];
    std::snprintf(line, sizeof line, "{\"subsystem\":\"%u.%u\",\"dll_characteristics\":%u}",
                  nt->OptionalHeader.MajorSubsystemVersion, nt->OptionalHeader.MinorSubsystemVersion,
                  nt->OptionalHeader.DllCharacteristics);
    return line;
}

int hold_file(const wchar_t* path, const wchar_t* gone, const wchar_t* press) {
    // Others may read and write it, but neither delete nor replace it.
    HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("refused %lu\n", ::GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    const ULONGLONG deadline = ::GetTickCount64() + 300000;
    while (::GetFileAttributesW(gone) != INVALID_FILE_ATTRIBUTES && ::GetTickCount64() < deadline) {
        if (press != nullptr && ::GetFileAttributesW(press) != INVALID_FILE_ATTRIBUTES) {
            // As RegisterHotKey delivers Ctrl+Space (Quillbox's hotkey id is 1).
            ::PostMessageW(quillbox_message_window(), WM_HOTKEY, 1, MAKELPARAM(MOD_CONTROL, VK_SPACE));
            press = nullptr;
        }
        ::Sleep(50);
    }
    // The runtime's processes end a moment after the program's own.
    ::Sleep(1000);
    ::CloseHandle(file);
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
    std::printf(",\"pe\":%s}\n", pe_flags(program).c_str());
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    // Sizes and positions as Quillbox (per-monitor aware) has them: wine 10, like Windows, scales
    // what it reports to a program that is not DPI-aware.
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    const std::wstring command = argv[1];
    if (command == L"windows") {
        ::EnumWindows(list_window, 0);
        return 0;
    }
    if (command == L"resize" && argc > 4) return resize_window(argv[2], _wtoi(argv[3]), _wtoi(argv[4]));
    if (command == L"close" && argc > 2) return close_window(argv[2]);
    if (command == L"move" && argc > 4) return move_window(argv[2], _wtoi(argv[3]), _wtoi(argv[4]));
    if (command == L"maximize" && argc > 2) return maximize_window(argv[2]);
    if (command == L"screen" && argc > 4) return wait_for_screen(_wtol(argv[2]), _wtol(argv[3]), _wtoi(argv[4]));
    if (command == L"wait" && argc > 4) return wait_for_window(argv[2], argv[3], _wtoi(argv[4]));
    if (command == L"icon" && argc > 2) return tray_icon(_wtoi(argv[2])) != nullptr ? 0 : 1;
    if (command == L"tray" && argc > 2) return click_tray(utf8(argv[2]));
    if (command == L"taskbar-restart") return restart_taskbar();
    if (command == L"balloon" && argc > 2) return wait_for_balloon(_wtoi(argv[2]));
    if (command == L"menu" && argc > 2) return choose_from_menu(_wtoi(argv[2]));
    if (command == L"hold-hotkey") return hold_hotkey();
    if (command == L"post" && argc > 3) {
        HWND owner = quillbox_message_window();
        return owner != nullptr && ::PostMessageW(owner, static_cast<UINT>(_wtoi(argv[2])),
                                                  static_cast<WPARAM>(_wtoi(argv[3])), 0)
                   ? 0
                   : 1;
    }
    if (command == L"hold-file" && argc > 3) return hold_file(argv[2], argv[3], argc > 4 ? argv[4] : nullptr);
    if (command == L"resources" && argc > 2) return resources(argv[2]);
    return 2;
}
