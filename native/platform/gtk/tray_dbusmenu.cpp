/*
 * Publishes a fixed list of tray entries on D-Bus as a com.canonical.dbusmenu object, and reports
 * clicks back to the program. The list is presented as a tree of one level: the root, with the
 * entries as its direct children. Calls that read the menu go to free functions, which check the
 * ids, build GVariants through properties_of and layout_of, and answer the invocation. Event and
 * EventGroup go to member functions, which answer the host first and call the chosen callback
 * afterwards. The entries are never altered after construction, so the replies depend on the
 * request alone.
 */
#include "platform/gtk/tray_dbusmenu.hpp"

#include <vector>

#include "platform/gtk/bus_limits.hpp"

namespace quillbox::gtk {
namespace {

// The signatures here must stay in step with the format strings and argument positions used by the
// handlers below, for incoming arguments as well as for replies.
constexpr const char* interface_xml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>)xml";

// The menu never changes, so its layout has one revision for the life of the process.
constexpr guint32 layout_revision = 1;
constexpr gint32 root_id = 0;
using Entries = std::vector<platform::TrayEntry>;

gint32 entry_count(const Entries& entries) { return static_cast<gint32>(entries.size()); }
// Menu entries are numbered from 1 in menu order; 0 is the root.
bool is_entry(const Entries& entries, gint32 id) { return id >= 1 && id <= entry_count(entries); }
// The caller must have checked the id with is_entry. Id 1 maps to index 0, while the root's 0
// would wrap around to a huge index.
const platform::TrayEntry& entry_of(const Entries& entries, gint32 id) {
    return entries[static_cast<std::size_t>(id - 1)];
}
bool is_known(const Entries& entries, gint32 id) { return id == root_id || is_entry(entries, id); }

// An empty list of names asks for every property; otherwise the name must match exactly.
bool wanted(const std::vector<std::string>& names, const char* name) {
    if (names.empty()) return true;
    for (const auto& n : names) {
        if (n == name) return true;
    }
    return false;
}

// The "&s" format lends a pointer into the variant, and emplace_back copies the text, so the
// result may outlive the array.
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

// Just a "clicked" event on a real, non-separator entry counts. The root, separators and other
// events, such as "hovered", never reach the chosen callback.
bool is_click(const Entries& entries, gint32 id, std::string_view event) {
    return event == "clicked" && is_entry(entries, id) &&
           entry_of(entries, id).kind != platform::TrayEntryKind::separator;
}

// Builds the property dictionary of one item, limited to the requested names. The id must be
// known: anything but the root is looked up without a further check. The result is a floating
// reference, which the caller must hand to another variant or sink itself.
GVariant* properties_of(const Entries& entries, gint32 id, const std::vector<std::string>& names) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    auto add = [&](const char* name, GVariant* value) {
        if (wanted(names, name)) {
            g_variant_builder_add(&props, "{sv}", name, value);
        } else {
            // The value arrives as a floating reference that the builder would have taken over.
            // When it is not wanted, it is sunk and released here, or it would leak.
            const GVariantPtr unused(g_variant_ref_sink(value));
        }
    };
    if (id == root_id) {
        add("children-display", g_variant_new_string("submenu"));
    } else if (entry_of(entries, id).kind == platform::TrayEntryKind::separator) {
        add("type", g_variant_new_string("separator"));
        add("visible", g_variant_new_boolean(TRUE));
    } else {
        const auto& entry = entry_of(entries, id);
        add("label", g_variant_new_string(entry.label.c_str()));
        add("enabled", g_variant_new_boolean(TRUE));
        add("visible", g_variant_new_boolean(TRUE));
        // Only check entries get toggle properties. A ticked one reports "checkmark" and 1, an
        // unticked one "checkmark" and 0, and a plain entry has neither.
        if (entry.kind == platform::TrayEntryKind::check) {
            add("toggle-type", g_variant_new_string("checkmark"));
            add("toggle-state", g_variant_new_int32(entry.checked ? 1 : 0));
        }
    }
    return g_variant_builder_end(&props);
}

// Returns an item as (id, properties, children), again as a floating reference. Depth 0 leaves the
// children out, 1 includes the entries, and -1, the protocol's value for no limit, does the same
// because the test is for nonzero. The recursion stops after one level whatever the depth, since
// an entry is never the root.
GVariant* layout_of(const Entries& entries, gint32 id, gint32 depth, const std::vector<std::string>& names) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == root_id && depth != 0) {
        for (gint32 child = 1; child <= entry_count(entries); ++child) {
            g_variant_builder_add(&children, "v", layout_of(entries, child, depth - 1, names));
        }
    }
    // This call consumes both the property dictionary and the children builder, so neither needs
    // freeing. An item without children still carries an empty array, as the signature demands.
    return g_variant_new("(i@a{sv}av)", id, properties_of(entries, id, names), &children);
}

// A list longer than any menu host asks for is refused whole, before it is read.
bool refuse_long_list(GVariant* list, GDBusMethodInvocation* invocation) {
    // A list of exactly the limit is still accepted. A true result means the invocation has
    // already been answered, so the caller must return without answering it again.
    if (g_variant_n_children(list) <= bus_limits::list_items) return false;
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_LIMITS_EXCEEDED,
                                          "una llamada pide como mucho %zu elementos o propiedades",
                                          bus_limits::list_items);
    return true;
}

// Sends the error reply that finishes the invocation; callers return straight after it.
void return_unknown_id(GDBusMethodInvocation* invocation, gint32 id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "no hay ningún elemento de menú con id %d", id);
}

// Answers with the tree below the requested parent. An entry is a valid parent too, and comes back
// with no children.
void get_layout(const Entries& entries, GVariant* parameters, GDBusMethodInvocation* invocation) {
    gint32 parent = 0;
    gint32 depth = 0;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
    // The "@as" format hands over a reference, which this owner releases on every way out,
    // including the early returns.
    const GVariantPtr owned_names(names);
    if (refuse_long_list(names, invocation)) return;
    const auto wanted_names = read_names(names);
    if (!is_known(entries, parent)) return return_unknown_id(invocation, parent);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", layout_revision, layout_of(entries, parent, depth, wanted_names)));
}

// Collects the properties of several items in the order asked for. An id given twice is answered
// twice.
void get_group_properties(const Entries& entries, GVariant* parameters, GDBusMethodInvocation* invocation) {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &names);
    const GVariantPtr owned_ids(ids), owned_names(names);
    if (refuse_long_list(ids, invocation) || refuse_long_list(names, invocation)) return;
    auto chosen_ids = read_ids(ids);
    const auto wanted_names = read_names(names);
    // No ids means every item.
    if (chosen_ids.empty()) {
        // The root is included, so a menu of three entries yields ids 0, 1, 2 and 3.
        for (gint32 each = root_id; each <= entry_count(entries); ++each) chosen_ids.push_back(each);
    }
    GVariantBuilder result;
    g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
    for (gint32 each : chosen_ids) {
        // Unknown ids are left out of the answer and do not fail the call, and the check also
        // meets the precondition of properties_of.
        if (is_known(entries, each)) {
            g_variant_builder_add(&result, "(i@a{sv})", each, properties_of(entries, each, wanted_names));
        }
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &result));
}

void get_property(const Entries& entries, GVariant* parameters, GDBusMethodInvocation* invocation) {
    const gint32 id = g_variant_get_int32(call_argument(parameters, 0).get());
    const GVariantPtr name(call_argument(parameters, 1));
    // A string_view owns nothing, so the variant called name is held until the function returns.
    const std::string_view property = text_of(name.get());
    if (!is_known(entries, id)) return return_unknown_id(invocation, id);
    // An overlong name is turned down before any lookup, with a message that does not repeat it.
    if (property.size() > bus_limits::name_bytes) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "el elemento %d no tiene esa propiedad", id);
        return;
    }
    // Asking for this single name leaves at most one value in the dictionary. "toggle-state" on a
    // plain entry gives an empty dictionary, and so the error below. The dictionary is sunk
    // because the lookup does not take it over.
    const GVariantPtr props(g_variant_ref_sink(properties_of(entries, id, {std::string(property)})));
    const GVariantPtr value(g_variant_lookup_value(props.get(), property.data(), nullptr));
    if (!value) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "el elemento %d no tiene la propiedad %s", id, property.data());
        return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
}

void about_to_show(const Entries& entries, GVariant* parameters, GDBusMethodInvocation* invocation) {
    gint32 id = 0;
    g_variant_get(parameters, "(i)", &id);
    if (!is_known(entries, id)) return return_unknown_id(invocation, id);
    // The answer is no for every known id: the menu is fixed, so a host never has to fetch the
    // layout again before showing it.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
}

// The group form of about_to_show. The list of needed updates stays empty, and unknown ids are
// returned in the error list.
void about_to_show_group(const Entries& entries, GVariant* parameters, GDBusMethodInvocation* invocation) {
    GVariant* ids = nullptr;
    g_variant_get(parameters, "(@ai)", &ids);
    const GVariantPtr owned_ids(ids);
    if (refuse_long_list(ids, invocation)) return;
    GVariantBuilder updates;
    GVariantBuilder errors;
    g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    for (gint32 id : read_ids(ids)) {
        if (!is_known(entries, id)) g_variant_builder_add(&errors, "i", id);
    }
    // Building the reply also ends both builders and takes their contents, so they need no
    // clearing.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", &updates, &errors));
}

}  // namespace

// Exports the menu at the given path and returns the object that keeps it there. The entries and
// callback are stored before the export, because the method table reaches them through the new
// object. If the export fails, the half-built menu is destroyed on return and the caller gets the
// error text.
std::expected<std::unique_ptr<DbusMenuExport>, std::string> DbusMenuExport::create(
    GDBusConnection* connection, const char* object_path, std::vector<platform::TrayEntry> entries, Chosen chosen) {
    std::unique_ptr<DbusMenuExport> menu(new DbusMenuExport(std::move(entries), std::move(chosen)));
    // The handlers hold this raw pointer; moving the unique_ptr to the caller does not change the
    // address.
    DbusMenuExport* self = menu.get();
    // Each reading method with the menu it reads.
    const auto reading = [self](void (*method)(const Entries&, GVariant*, GDBusMethodInvocation*)) {
        return [self, method](GVariant* parameters, GDBusMethodInvocation* invocation) {
            method(self->entries_, parameters, invocation);
        };
    };
    DbusObject::Methods methods{
        {"GetLayout", reading(&get_layout)},
        {"GetGroupProperties", reading(&get_group_properties)},
        {"GetProperty", reading(&get_property)},
        {"Event", [self](GVariant* parameters, GDBusMethodInvocation* invocation) { self->event(parameters, invocation); }},
        {"EventGroup",
         [self](GVariant* parameters, GDBusMethodInvocation* invocation) { self->event_group(parameters, invocation); }},
        {"AboutToShow", reading(&about_to_show)},
        {"AboutToShowGroup", reading(&about_to_show_group)},
    };
    DbusObject::Properties properties{
        {"Version", [] { return g_variant_new_uint32(3); }},
        {"TextDirection", [] { return g_variant_new_string("ltr"); }},
        {"Status", [] { return g_variant_new_string("normal"); }},
        {"IconThemePath", [] { return g_variant_new_strv(nullptr, 0); }},
    };
    auto object = DbusObject::export_object(connection, object_path, interface_xml, "el menú de la bandeja",
                                            std::move(methods), std::move(properties));
    if (!object) return std::unexpected(object.error());
    menu->object_ = std::move(*object);
    // A host that cached the layout of an earlier export at this path must fetch it again.
    menu->object_->emit_signal("LayoutUpdated", g_variant_new("(ui)", layout_revision, root_id));
    return menu;
}

DbusMenuExport::DbusMenuExport(std::vector<platform::TrayEntry> entries, Chosen chosen)
    : entries_(std::move(entries)), chosen_(std::move(chosen)) {}

DbusMenuExport::~DbusMenuExport() = default;

// Handles a single event. An unknown id is answered with an error; a known id with an event that
// is not a click gets an empty reply and nothing more happens.
void DbusMenuExport::event(GVariant* parameters, GDBusMethodInvocation* invocation) {
    const gint32 id = g_variant_get_int32(call_argument(parameters, 0).get());
    const GVariantPtr name(call_argument(parameters, 1));
    const std::string_view event = text_of(name.get());
    // Position 2, the event's data, is skipped; the timestamp comes fourth and is passed on
    // unchanged with the click.
    const guint32 timestamp = g_variant_get_uint32(call_argument(parameters, 3).get());
    if (!is_known(entries_, id)) return return_unknown_id(invocation, id);
    const bool clicked = is_click(entries_, id, event);
    // Answer first: the chosen action may end the program.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (clicked) chosen_(entry_of(entries_, id).id, timestamp);
}

// Handles a batch in two stages: the whole list is checked and its clicks gathered, then the reply
// is sent and the clicks run in list order. With three entries, clicks on 1 and 99 are answered
// with the error list [99], after which entry 1 is chosen.
void DbusMenuExport::event_group(GVariant* parameters, GDBusMethodInvocation* invocation) {
    GVariant* list = nullptr;
    g_variant_get(parameters, "(@a(isvu))", &list);
    const GVariantPtr events(list);
    // A host sends an event or two at a time; thousands would hold the UI for as many actions.
    if (g_variant_n_children(events.get()) > bus_limits::menu_group_events) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_LIMITS_EXCEEDED,
                                              "un grupo lleva como mucho %zu eventos; no se ha atendido ninguno",
                                              bus_limits::menu_group_events);
        return;
    }
    struct Click {
        std::string id;  // a copy: a chosen action may take the menu away
        guint32 timestamp;
    };
    std::vector<Click> clicks;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    const gsize count = g_variant_n_children(events.get());
    // Counted separately because the errors builder cannot be asked how many ids it holds.
    gsize failed = 0;
    for (gsize i = 0; i < count; ++i) {
        const GVariantPtr each(g_variant_get_child_value(events.get(), i));
        const gint32 id = g_variant_get_int32(call_argument(each.get(), 0).get());
        const GVariantPtr name(call_argument(each.get(), 1));
        const std::string_view event = text_of(name.get());
        const guint32 timestamp = g_variant_get_uint32(call_argument(each.get(), 3).get());
        if (!is_known(entries_, id)) {
            g_variant_builder_add(&errors, "i", id);
            ++failed;
        } else if (is_click(entries_, id, event)) {
            clicks.push_back({entry_of(entries_, id).id, timestamp});
        }
    }
    // The call fails as a whole only when no id was known. An empty batch has nothing that failed,
    // so it succeeds with an empty error list.
    if (count > 0 && failed == count) {
        // On this path no reply takes over the builder, so its memory must be released by hand.
        g_variant_builder_clear(&errors);
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "ningún id del grupo es un elemento de menú");
        return;
    }
    // Sent before any action runs, for the same reason as in the single event: the host would
    // otherwise wait on a program that may be ending.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    for (const auto& click : clicks) chosen_(click.id, click.timestamp);
}

}  // namespace quillbox::gtk
