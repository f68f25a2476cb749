#include "platform/gtk/web_sandbox.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <glib.h>

#include "platform/gtk/glib_ptr.hpp"

namespace quillbox::gtk {
namespace {

std::optional<std::string> not_runnable(const char* path) {
    if (::access(path, X_OK) == 0) return std::nullopt;
    if (errno == ENOENT) return std::string("no se encuentra ") + path;
    return std::string(path) + ": " + std::strerror(errno);
}

// The first line of what a program wrote, without its end.
std::string first_line(const char* text) {
    std::string line(text != nullptr ? text : "");
    line = line.substr(0, line.find('\n'));
    return line;
}

}  // namespace

std::optional<std::string> web_sandbox_unavailable(const char* bwrap, const char* dbus_proxy) {
    if (auto missing = not_runnable(bwrap)) return missing;
    if (auto missing = not_runnable(dbus_proxy)) return missing;
    // The namespaces WebKit's launcher asks for, with the fresh /proc it mounts in them (some
    // containers allow the namespaces but not that), around a program that does nothing: a few
    // milliseconds. Without privileges bwrap makes a user namespace for them as well.
    const char* argv[] = {bwrap,           "--ro-bind",     "/",           "/",
                          "--proc",        "/proc",
                          "--unshare-pid", "--unshare-net", "--unshare-ipc", "--unshare-uts",
                          "--die-with-parent", "true",      nullptr};
    gchar* errors = nullptr;
    gint status = 0;
    GError* error = nullptr;
    const bool spawned = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                                      G_SPAWN_STDOUT_TO_DEV_NULL,
                                      nullptr, nullptr, nullptr, &errors, &status, &error);
    const GFreePtr<> owned_errors(errors);
    if (!spawned) return std::string(bwrap) + ": " + take_error(error);
    if (g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
    const std::string said = first_line(errors);
    return said.empty() ? std::string(bwrap) + " no pudo aislar un proceso" : said;
}

}  // namespace quillbox::gtk
