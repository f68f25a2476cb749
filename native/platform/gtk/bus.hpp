#pragma once
// The backend's one session bus, opened at start-up and handed to whatever speaks on it; the one
// way to make a call and wait for its answer; and the interfaces Quillbox exports, generated from
// the XML in dbus/ and unexported when their holder goes.
#include <expected>
#include <string>
#include <string_view>

#include <gio/gio.h>

#include "platform/gtk/dbus_interfaces.h"
#include "platform/gtk/glib_ptr.hpp"

namespace quillbox::gtk {

// The session bus, or why there is none. Without one Quillbox runs alone: no second start finds
// it, the tray has only its XEmbed icon, Wayland has no hotkey, nothing is notified.
struct SessionBus {
    GObjectPtr<GDBusConnection> connection;
    std::string failure;  // when there is no connection

    static SessionBus open();
    GDBusConnection* get() const { return connection.get(); }
};

struct BusCall {
    const char* destination;
    const char* path;
    const char* interface;
    const char* method;
    GVariant* parameters = nullptr;  // a floating tuple, consumed
    const GVariantType* reply_type = nullptr;
    int timeout_ms = -1;  // -1: the bus's default
    GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NONE;
};

// A call waited for: its reply, or the error it ended with (never null).
using CallResult = std::expected<GVariantPtr, GErrorPtr>;
CallResult call_sync(GDBusConnection* bus, const BusCall& call);
// A call to the bus daemon itself (RequestName, GetNameOwner and the like).
CallResult call_bus_daemon(GDBusConnection* bus, const char* method, GVariant* parameters,
                           const GVariantType* reply_type = nullptr, int timeout_ms = -1);
// The failure text of a call that failed.
inline std::string error_text(const CallResult& result) { return result ? std::string() : result.error()->message; }

// One argument of a call, taken as it is. (g_variant_get with "&s" on the whole call would first
// copy all of it into one block, whatever its size, on the thread that handles the call.)
GVariantPtr call_argument(GVariant* parameters, gsize index);
// A string value's text, with the length it has (no scan for the end).
std::string_view text_of(GVariant* string_value);

// A generated interface skeleton, exported at one path while this lasts. The handlers connected
// through it are disconnected first, so none runs on an owner that is gone.
template <class Skeleton>
class Exported {
public:
    Exported() = default;
    // Takes the skeleton's reference (a `_skeleton_new` result).
    explicit Exported(Skeleton* skeleton) : skeleton_(skeleton) {}
    Exported(Exported&& other) noexcept
        : skeleton_(std::move(other.skeleton_)), owner_(other.owner_), exported_(other.exported_) {
        other.exported_ = false;
    }
    Exported& operator=(Exported&&) = delete;
    ~Exported() {
        if (!skeleton_) return;
        if (owner_ != nullptr) g_signal_handlers_disconnect_by_data(skeleton_.get(), owner_);
        if (exported_) g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(skeleton_.get()));
    }

    Skeleton* get() const { return skeleton_.get(); }

    // A method's "handle-…" signal to `handler`, called with `owner` as its last argument.
    void on(const char* signal, GCallback handler, gpointer owner) {
        owner_ = owner;
        g_signal_connect(skeleton_.get(), signal, handler, owner);
    }

    // Fails, naming `what` ("el menú de la bandeja"), when the path is taken on this connection.
    std::expected<void, std::string> export_at(GDBusConnection* connection, const char* path, std::string_view what) {
        GError* error = nullptr;
        if (!g_dbus_interface_skeleton_export(G_DBUS_INTERFACE_SKELETON(skeleton_.get()), connection, path, &error)) {
            return std::unexpected("no se pudo publicar " + std::string(what) + ": " + take_error(error));
        }
        exported_ = true;
        return {};
    }

private:
    GObjectPtr<Skeleton> skeleton_;
    gpointer owner_ = nullptr;
    bool exported_ = false;
};

}  // namespace quillbox::gtk
