#pragma once
// WebKit runs each web process inside bubblewrap when its sandbox is on: its own mount, PID and
// network namespaces, a seccomp filter, and none of the home folder. Where bubblewrap cannot start
// (not installed, user namespaces refused), every web process would fail to start instead, so
// Quillbox asks once at start-up and runs without the sandbox there.
#include <optional>
#include <string>

namespace quillbox::gtk {

// Where WebKit runs them from: the paths its build names, not a search of PATH.
inline constexpr const char* bwrap_path = "/usr/bin/bwrap";
inline constexpr const char* dbus_proxy_path = "/usr/bin/xdg-dbus-proxy";

// Nothing when `bwrap` can make the namespaces WebKit asks for and the D-Bus proxy is there; else
// why not, in a few words ("no se encuentra /usr/bin/bwrap", or bwrap's own message).
std::optional<std::string> web_sandbox_unavailable(const char* bwrap = bwrap_path,
                                                   const char* dbus_proxy = dbus_proxy_path);

}  // namespace quillbox::gtk
