#pragma once
// Owning pointers for what GLib and its friends hand out, so that nothing in the backend frees by
// hand, and the one place where a GError becomes Quillbox's failure text.
#include <memory>
#include <string>

#include <gio/gio.h>

namespace quillbox::gtk {

// Deleter that calls the library's own release function.
template <auto release>
struct Release {
    template <class T>
    void operator()(T* pointer) const {
        release(pointer);
    }
};

template <class T, auto release>
using GPtr = std::unique_ptr<T, Release<release>>;

// Takes over a reference the caller already holds (a `_new` result, a transfer-full return).
template <class T>
using GObjectPtr = GPtr<T, &g_object_unref>;
// For a variant that is already strong: a method reply, a g_variant_get "@" output, the result
// of g_variant_ref_sink. A floating one is handed on to its consumer instead.
using GVariantPtr = GPtr<GVariant, &g_variant_unref>;
using GErrorPtr = GPtr<GError, &g_error_free>;
// g_malloc'ed memory: strings from jsc_value_to_string, jsc_value_to_json and the like.
template <class T = char>
using GFreePtr = GPtr<T, &g_free>;
using GBytesPtr = GPtr<GBytes, &g_bytes_unref>;
using GDBusNodeInfoPtr = GPtr<GDBusNodeInfo, &g_dbus_node_info_unref>;
using GUriPtr = GPtr<GUri, &g_uri_unref>;

// A list that holds a reference to each of its objects.
inline void free_object_list(GList* list) { g_list_free_full(list, g_object_unref); }
using GObjectListPtr = GPtr<GList, &free_object_list>;

// A reference of its own to an object someone else owns.
template <class T>
GObjectPtr<T> ref_object(T* object) {
    return GObjectPtr<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// The failure text of an out-parameter error, which it frees. A call that failed without saying
// why leaves the error null.
inline std::string take_error(GError* error) {
    const GErrorPtr owned(error);
    return owned ? std::string(owned->message) : std::string("error desconocido");
}

}  // namespace quillbox::gtk
