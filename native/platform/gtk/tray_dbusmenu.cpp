/*
 * Answers a menu host's D-Bus calls from a fixed, flat menu: one root whose children are the tray
 * entries. create builds the object, connects the handlers and exports it; from then on incoming
 * calls drive the handlers. Calls that read the menu are answered through layout_of and
 * properties_of, while the event handlers use clicked to find the chosen entry and pass its id to
 * chosen_. A handler sends one reply on whichever path it takes and returns TRUE, which tells the
 * generated skeleton that the call was handled.
 */
#include "platform/gtk/tray_dbusmenu.hpp"

#include <optional>
#include <vector>

#include "platform/gtk/bus_limits.hpp"

namespace quillbox::gtk {
namespace {

// The menu never changes, so its layout has one revision for the life of the process.
constexpr guint32 layout_revision = 1;
constexpr gint32 root_id = platform::NumberedMenu::root;
using Menu = platform::NumberedMenu;

// An empty list asks for every property, so a caller that means none cannot say so with it.
bool wanted(const std::vector<std::string>& names, const char* name) {
    if (names.empty()) return true;
    for (const auto& n : names) {
        if (n == name) return true;
    }
    return false;
}

// The "&s" format lends pointers into the array; emplace_back copies the text, so the names may
// outlive the variant.
std::vector<std::string> read_names(GVariant* array) {
    std::vector<std::string> names;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    const char* name = nullptr;
    while (g_variant_iter_next(&iter, "&s", &name)) names.emplace_back(name);
    return names;
}

std::vector<gint32> read_ids(GVariant* array) {
    std::vector<gint32> ids;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    gint32 id = 0;
    while (g_variant_iter_next(&iter, "i", &id)) ids.push_back(id);
    return ids;
}

// The entry a "clicked" event chooses, if it chooses one.
std::optional<std::string> clicked(const Menu& menu, gint32 id, std::string_view event) {
    // Other events, such as "hovered" or "opened", choose nothing.
    if (event != "clicked") return std::nullopt;
    return menu.chosen(id);
}

// Builds the properties of one item, limited to the names asked for. The result is floating: the
// caller puts it in a container that takes it over, or sinks it. The id must be known already,
// since the entry is looked up here without a check.
GVariant* properties_of(const Menu& menu, gint32 id, const std::vector<std::string>& names) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    auto add = [&](const char* name, GVariant* value) {
        if (wanted(names, name)) {
            g_variant_builder_add(&props, "{sv}", name, value);
        } else {
            // The builder would have taken over the floating value. Here nobody does, so it is
            // sunk and released at the end of the block; without this it would leak.
            const GVariantPtr unused(g_variant_ref_sink(value));
        }
    };
    if (id == root_id) {
        add("children-display", g_variant_new_string("submenu"));
    } else if (menu.entry(id).kind == platform::TrayEntryKind::separator) {
        add("type", g_variant_new_string("separator"));
        add("visible", g_variant_new_boolean(TRUE));
    } else {
        add("label", g_variant_new_string(menu.entry(id).label.c_str()));
        add("enabled", g_variant_new_boolean(TRUE));
        add("visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&props);
}

// Builds an item as its id, its properties and its children. Depth 0 gives the item alone, and a
// negative depth sets no limit. For the root with depth 1, the entries are listed and built with
// depth 0; with -1 they are built with -2, which does no harm because an entry has no children to
// go down to.
GVariant* layout_of(const Menu& menu, gint32 id, gint32 depth, const std::vector<std::string>& names) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == root_id && depth != 0) {
        for (gint32 child = 1; child <= menu.count(); ++child) {
            g_variant_builder_add(&children, "v", layout_of(menu, child, depth - 1, names));
        }
    }
    // The "@" takes over the finished properties as they are, while "av" takes the builder and
    // ends it, so children needs no clearing.
    return g_variant_new("(i@a{sv}av)", id, properties_of(menu, id, names), &children);
}

// A list longer than any menu host asks for is refused whole, before it is read.
bool refuse_long_list(GVariant* list, GDBusMethodInvocation* invocation) {
    // A list of exactly the limit still passes. When this returns true the call has been answered,
    // so the handler must return TRUE without replying again.
    if (g_variant_n_children(list) <= bus_limits::list_items) return false;
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_LIMITS_EXCEEDED,
                                          "una llamada pide como mucho %zu elementos o propiedades",
                                          bus_limits::list_items);
    return true;
}

void return_unknown_id(GDBusMethodInvocation* invocation, gint32 id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "no hay ningún elemento de menú con id %d", id);
}

}  // namespace

// Returns the exported menu, or the reason the export failed; in that case the half-built menu is
// destroyed on return.
std::expected<std::unique_ptr<DbusMenuExport>, std::string> DbusMenuExport::create(
    GDBusConnection* connection, const char* object_path, std::vector<platform::TrayEntry> entries, Chosen chosen) {
    std::unique_ptr<DbusMenuExport> menu(new DbusMenuExport(std::move(entries), std::move(chosen)));
    QuillboxDbusMenu* skeleton = menu->object_.get();
    quillbox_dbus_menu_set_version(skeleton, 3);
    quillbox_dbus_menu_set_text_direction(skeleton, "ltr");
    quillbox_dbus_menu_set_status(skeleton, "normal");
    // The property is a null-terminated array of strings, so a lone null is the empty list.
    const gchar* const no_paths[] = {nullptr};
    quillbox_dbus_menu_set_icon_theme_path(skeleton, no_paths);
    auto& object = menu->object_;
    // The handlers get this bare pointer. It stays valid when the unique_ptr is moved to the
    // caller, since the object itself stays where it is on the heap.
    DbusMenuExport* self = menu.get();
    object.on("handle-get-layout", G_CALLBACK(&DbusMenuExport::on_get_layout), self);
    object.on("handle-get-group-properties", G_CALLBACK(&DbusMenuExport::on_get_group_properties), self);
    object.on("handle-get-property", G_CALLBACK(&DbusMenuExport::on_get_property), self);
    object.on("handle-event", G_CALLBACK(&DbusMenuExport::on_event), self);
    object.on("handle-event-group", G_CALLBACK(&DbusMenuExport::on_event_group), self);
    object.on("handle-about-to-show", G_CALLBACK(&DbusMenuExport::on_about_to_show), self);
    object.on("handle-about-to-show-group", G_CALLBACK(&DbusMenuExport::on_about_to_show_group), self);
    // Exported after the handlers are connected, so that no call can reach the object before there
    // is something to answer it.
    if (auto exported = object.export_at(connection, object_path, "el menú de la bandeja"); !exported) {
        return std::unexpected(exported.error());
    }
    // A host that cached the layout of an earlier export at this path must fetch it again.
    quillbox_dbus_menu_emit_layout_updated(skeleton, layout_revision, root_id);
    return menu;
}

DbusMenuExport::DbusMenuExport(std::vector<platform::TrayEntry> entries, Chosen chosen)
    : menu_(std::move(entries)), chosen_(std::move(chosen)), object_(quillbox_dbus_menu_skeleton_new()) {}

DbusMenuExport::~DbusMenuExport() = default;

gboolean DbusMenuExport::on_get_layout(QuillboxDbusMenu* object, GDBusMethodInvocation* invocation, gint parent,
                                       gint depth, GVariant* names, gpointer self) {
    const Menu& menu = static_cast<DbusMenuExport*>(self)->menu_;
    if (refuse_long_list(names, invocation)) return TRUE;
    const auto wanted_names = read_names(names);
    // An unknown parent is an error, while a known entry is a valid parent and gives a layout
    // without children.
    if (!menu.is_known(parent)) {
        return_unknown_id(invocation, parent);
        return TRUE;
    }
    quillbox_dbus_menu_complete_get_layout(object, invocation, layout_revision,
                                           layout_of(menu, parent, depth, wanted_names));
    return TRUE;
}

// Returns the properties of several items at once. Unknown ids are left out of the reply without
// an error, and an id given twice appears twice.
gboolean DbusMenuExport::on_get_group_properties(QuillboxDbusMenu* object, GDBusMethodInvocation* invocation,
                                                 GVariant* ids, GVariant* names, gpointer self) {
    const Menu& menu = static_cast<DbusMenuExport*>(self)->menu_;
    if (refuse_long_list(ids, invocation) || refuse_long_list(names, invocation)) return TRUE;
    auto chosen_ids = read_ids(ids);
    const auto wanted_names = read_names(names);
    // No ids means every item.
    if (chosen_ids.empty()) {
        // The root is part of the run, so its own properties are sent along with those of the
        // entries.
        for (gint32 each = root_id; each <= menu.count(); ++each) chosen_ids.push_back(each);
    }
    GVariantBuilder result;
    g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
    for (gint32 each : chosen_ids) {
        if (menu.is_known(each)) {
            g_variant_builder_add(&result, "(i@a{sv})", each, properties_of(menu, each, wanted_names));
        }
    }
    quillbox_dbus_menu_complete_get_group_properties(object, invocation, g_variant_builder_end(&result));
    return TRUE;
}

// Finds one property by building a dictionary limited to that name and looking the name up in it.
// This keeps the answer the same as in the layout; a property the item lacks leaves the dictionary
// empty and gives an error.
gboolean DbusMenuExport::on_get_property(QuillboxDbusMenu* object, GDBusMethodInvocation* invocation, gint id,
                                         GVariant* name, gpointer self) {
    const Menu& menu = static_cast<DbusMenuExport*>(self)->menu_;
    const std::string_view property = text_of(name);
    if (!menu.is_known(id)) {
        return_unknown_id(invocation, id);
        return TRUE;
    }
    // An overlong name is refused before any lookup, and its error text does not repeat it as the
    // one below does.
    if (property.size() > bus_limits::name_bytes) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "el elemento %d no tiene esa propiedad", id);
        return TRUE;
    }
    // Nothing takes over the floating dictionary here, so it is sunk to give props a reference to
    // release. The lookup and the error text use property.data() as a C string, so the text must
    // end in a null byte.
    const GVariantPtr props(g_variant_ref_sink(properties_of(menu, id, {std::string(property)})));
    const GVariantPtr value(g_variant_lookup_value(props.get(), property.data(), nullptr));
    if (!value) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "el elemento %d no tiene la propiedad %s", id, property.data());
        return TRUE;
    }
    // The lookup has unwrapped the value, but the method returns a variant, so it is wrapped
    // again.
    quillbox_dbus_menu_complete_get_property(object, invocation, g_variant_new_variant(value.get()));
    return TRUE;
}

gboolean DbusMenuExport::on_event(QuillboxDbusMenu* object, GDBusMethodInvocation* invocation, gint id,
                                  GVariant* event, GVariant*, guint timestamp, gpointer data) {
    auto* self = static_cast<DbusMenuExport*>(data);
    if (!self->menu_.is_known(id)) {
        return_unknown_id(invocation, id);
        return TRUE;
    }
    // An event that chooses nothing still gets the normal reply.
    const auto chosen = clicked(self->menu_, id, text_of(event));
    // Answer first: the chosen action may end the program.
    quillbox_dbus_menu_complete_event(object, invocation);
    if (chosen) self->chosen_(*chosen, timestamp);
    return TRUE;
}

// Handles several events in one call. Given a click on entry 1 and one on an unknown id 99, failed
// is 1 of 2: the reply lists 99 as an error and entry 1 is then chosen. If both ids were unknown,
// the whole call would fail instead.
gboolean DbusMenuExport::on_event_group(QuillboxDbusMenu* object, GDBusMethodInvocation* invocation,
                                        GVariant* events, gpointer data) {
    auto* self = static_cast<DbusMenuExport*>(data);
    // A host sends an event or two at a time; thousands would hold the UI for as many actions.
    if (g_variant_n_children(events) > bus_limits::menu_group_events) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_LIMITS_EXCEEDED,
                                              "un grupo lleva como mucho %zu eventos; no se ha atendido ninguno",
                                              bus_limits::menu_group_events);
        return TRUE;
    }
    // Clicks are gathered first and acted on after the reply, since a chosen action may end the
    // program before the host has its answer.
    struct Click {
        std::string id;
        guint32 timestamp;
    };
    std::vector<Click> clicks;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    const gsize count = g_variant_n_children(events);
    gsize failed = 0;
    for (gsize i = 0; i < count; ++i) {
        const GVariantPtr each(g_variant_get_child_value(events, i));
        // An event is made up of id, name, data and timestamp, at positions 0 to 3; the data at
        // position 2 is not used.
        const gint32 id = g_variant_get_int32(call_argument(each.get(), 0).get());
        const GVariantPtr name(call_argument(each.get(), 1));
        const guint32 timestamp = g_variant_get_uint32(call_argument(each.get(), 3).get());
        if (!self->menu_.is_known(id)) {
            g_variant_builder_add(&errors, "i", id);
            ++failed;
        } else if (auto chosen = clicked(self->menu_, id, text_of(name.get()))) {
            clicks.push_back({std::move(*chosen), timestamp});
        }
    }
    // An empty group has 0 failures out of 0 events; the test on count keeps that from being an
    // error, and the reply is an empty list.
    if (count > 0 && failed == count) {
        // This path does not end the builder, so it must be cleared to free what it holds.
        g_variant_builder_clear(&errors);
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "ningún id del grupo es un elemento de menú");
        return TRUE;
    }
    quillbox_dbus_menu_complete_event_group(object, invocation, g_variant_builder_end(&errors));
    // The actions run in the order of the events in the group, and a repeated click runs its
    // action again.
    for (const auto& click : clicks) self->chosen_(click.id, click.timestamp);
    return TRUE;
}

gboolean DbusMenuExport::on_about_to_show(QuillboxDbusMenu* object, GDBusMethodInvocation* invocation, gint id,
                                          gpointer self) {
    if (!static_cast<DbusMenuExport*>(self)->menu_.is_known(id)) {
        return_unknown_id(invocation, id);
        return TRUE;
    }
    // FALSE tells the host that it need not fetch the layout again before showing the menu.
    quillbox_dbus_menu_complete_about_to_show(object, invocation, FALSE);
    return TRUE;
}

// Reports the unknown ids and, for the same reason as the single call, names no item that needs an
// update.
gboolean DbusMenuExport::on_about_to_show_group(QuillboxDbusMenu* object, GDBusMethodInvocation* invocation,
                                                GVariant* ids, gpointer self) {
    const Menu& menu = static_cast<DbusMenuExport*>(self)->menu_;
    if (refuse_long_list(ids, invocation)) return TRUE;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    for (gint32 id : read_ids(ids)) {
        if (!menu.is_known(id)) g_variant_builder_add(&errors, "i", id);
    }
    // An array without elements has nothing to take its type from, so the element type is given.
    quillbox_dbus_menu_complete_about_to_show_group(object, invocation, g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                    g_variant_builder_end(&errors));
    return TRUE;
}

}  // namespace quillbox::gtk
