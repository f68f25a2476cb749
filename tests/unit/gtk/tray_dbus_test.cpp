// The tray's D-Bus exports against a private bus: each test gets its own dbus-daemon, and every
// call runs the main loop until it is answered or a time limit runs out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/icon.hpp"
#include "platform/gtk/application_export.hpp"
#include "platform/gtk/bus_limits.hpp"
#include "platform/gtk/bus.hpp"
#include "platform/gtk/glib_ptr.hpp"
#include "platform/gtk/tray_dbusmenu.hpp"
#include "platform/gtk/tray_sni.hpp"
#include "shell/tray_menu.hpp"

namespace quillbox::gtk {
namespace {

// Bounds both a wait in run_until and the D-Bus calls themselves, hence the casts to signed where
// those are made.
constexpr guint time_limit_ms = 5000;
constexpr const char* menu_path = "/MenuBar";
constexpr const char* menu_interface = "com.canonical.dbusmenu";

using Reply = std::expected<GVariantPtr, std::string>;

// Both ends of the bus live in this one thread: service_ carries the exported objects and client_
// calls them. A blocking call from client_ to service_ would never be served, because the same
// main loop has to dispatch the request; that is why call() is asynchronous and turns the loop
// itself.
class BusTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_.reset(g_test_dbus_new(G_TEST_DBUS_NONE));
        // The daemon must be up before connect() asks for its address.
        g_test_dbus_up(bus_.get());
        service_ = connect();
        client_ = connect();
        ASSERT_TRUE(service_ && client_);
    }

    // The connections go before the daemon they talk to. Derived fixtures first reset what they
    // exported on service_ and then call this.
    void TearDown() override {
        service_.reset();
        client_.reset();
        g_test_dbus_down(bus_.get());
    }

    // Opens a private connection instead of GLib's shared one, so two calls give two peers with
    // different unique names. The message bus flag makes GLib say Hello to the daemon, which is
    // what assigns the unique name service_name() returns. A failure is recorded here and comes
    // back as null, which SetUp checks.
    GObjectPtr<GDBusConnection> connect() {
        GError* error = nullptr;
        GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
            g_test_dbus_get_bus_address(bus_.get()),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error));
        if (!connection) ADD_FAILURE() << take_error(error);
        return connection;
    }

    // Iterates the main loop until `done` holds; false when the time limit ran out first.
    static bool run_until(const std::function<bool()>& done) {
        // The timer's callback writes to this local through a pointer, so the timer must not
        // outlive the function.
        bool timed_out = false;
        const guint timer = g_timeout_add(
            time_limit_ms,
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                // The source removes itself when it fires; that is why the removal after the loop
                // is done just for a timer that has not fired, as its id is otherwise already
                // gone.
                return G_SOURCE_REMOVE;
            },
            &timed_out);
        while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
        if (!timed_out) g_source_remove(timer);
        return !timed_out;
    }

    // A method call from the client connection, answered while the loop runs.
    Reply call(const char* destination, const char* path, const char* interface, const char* method,
               GVariant* parameters) {
        // Empty means not answered yet, while a filled one holds either a value or an error, so
        // the wait can end on a refusal as well as on a success.
        std::optional<Reply> reply;
        g_dbus_connection_call(
            client_.get(), destination, path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
            static_cast<gint>(time_limit_ms), nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                GError* failure = nullptr;
                GVariantPtr value(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure));
                // Takes ownership of the error, if there is one; on success it holds null and is
                // not read.
                const GErrorPtr error(failure);
                auto& out = *static_cast<std::optional<Reply>*>(data);
                if (value) {
                    out = std::move(value);
                } else {
                    // The remote error's name, e.g. org.freedesktop.DBus.Error.InvalidArgs.
                    const GFreePtr<> name(g_dbus_error_get_remote_error(error.get()));
                    // A refusal by the other side is reduced to its D-Bus error name, which the
                    // tests compare exactly. An error raised locally has no such name and gives
                    // its message instead.
                    out = std::unexpected(name ? std::string(name.get()) : std::string(error->message));
                }
            },
            &reply);
        if (!run_until([&] { return reply.has_value(); })) return std::unexpected(std::string("no reply"));
        return std::move(*reply);
    }

    std::string service_name() const { return g_dbus_connection_get_unique_name(service_.get()); }

    GObjectPtr<GTestDBus> bus_;
    GObjectPtr<GDBusConnection> service_;
    GObjectPtr<GDBusConnection> client_;
};

// ---- the menu

struct Chosen {
    std::string id;
    std::uint32_t timestamp;
    // Lets the tests compare whole lists, so the order, the ids and the timestamps are checked at
    // once.
    bool operator==(const Chosen&) const = default;
};

// Exports the real menu entries on service_ and appends each choice the export reports to chosen_.
// The callback runs inside the main loop while a menu_call waits, so chosen_ is up to date when
// the call returns.
class MenuTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        auto menu = DbusMenuExport::create(service_.get(), menu_path, entries(),
                                           [this](std::string_view id, std::uint32_t time) {
                                               chosen_.push_back({std::string(id), time});
                                           });
        ASSERT_TRUE(menu) << menu.error();
        menu_ = std::move(*menu);
    }
    // The export is dropped while service_, on which it is registered, is still held by the
    // fixture.
    void TearDown() override {
        menu_.reset();
        BusTest::TearDown();
    }

    // Addresses the service by its unique name, since the menu claims no well-known one. Freshly
    // built parameters are floating references, and the call takes them over: they can be sent
    // once and need no release here.
    Reply menu_call(const char* method, GVariant* parameters) {
        return call(service_name().c_str(), menu_path, menu_interface, method, parameters);
    }

    // Quillbox's own menu, as the shell hands it to the backend.
    static std::vector<platform::TrayEntry> entries() { return shell::tray_content(config::render_icon(16)).entries; }

    // Menu ids in order: 0 is the root, entries count from 1.
    static gint32 id_of(std::string_view entry_id) {
        // An id is the entry's position plus one: the first entry is 1, and 0 stays free for the
        // root. A name that is not in the list gives -1, which the menu refuses as unknown.
        for (std::size_t i = 0; i < shell::tray_menu_entries.size(); ++i) {
            if (shell::tray_menu_entries[i].id == entry_id) return static_cast<gint32>(i + 1);
        }
        return -1;
    }
    static GVariant* event(gint32 id, const char* name, guint32 timestamp) {
        return g_variant_new("(isvu)", id, name, g_variant_new_int32(0), timestamp);
    }

    std::unique_ptr<DbusMenuExport> menu_;
    std::vector<Chosen> chosen_;
};

TEST_F(MenuTest, LayoutListsTheEntriesInMenuOrderWithTheWantedProperties) {
    // Parent 0 with depth -1 asks for the whole tree, and the null stands for an empty list of
    // property names, which means all of them.
    const auto reply = menu_call("GetLayout", g_variant_new("(iias)", 0, -1, nullptr));
    ASSERT_TRUE(reply) << reply.error();
    guint32 revision = 0;
    gint32 root = -1;
    GVariant* root_props = nullptr;
    GVariant* children = nullptr;
    // The @ in the format hands out the containers as new references, so they are wrapped at once
    // to be released on every way out of the test.
    g_variant_get(reply->get(), "(u(i@a{sv}@av))", &revision, &root, &root_props, &children);
    const GVariantPtr owned_props(root_props), owned_children(children);
    EXPECT_EQ(revision, 1u);
    EXPECT_EQ(root, 0);
    // Must stop the test on a mismatch: the loop below takes children by the index of the expected
    // entries.
    ASSERT_EQ(g_variant_n_children(children), shell::tray_menu_entries.size());
    for (std::size_t i = 0; i < shell::tray_menu_entries.size(); ++i) {
        const auto& entry = shell::tray_menu_entries[i];
        // The children come as an array of variants, so each one is taken out of the array and
        // then out of its box before its fields can be read.
        const GVariantPtr boxed(g_variant_get_child_value(children, i));
        const GVariantPtr child(g_variant_get_variant(boxed.get()));
        gint32 id = 0;
        GVariant* props = nullptr;
        GVariant* grandchildren = nullptr;
        g_variant_get(child.get(), "(i@a{sv}@av)", &id, &props, &grandchildren);
        const GVariantPtr owned(props), owned_grandchildren(grandchildren);
        EXPECT_EQ(id, static_cast<gint32>(i + 1));
        EXPECT_EQ(g_variant_n_children(grandchildren), 0u);
        // Both are read with &s, which lends a pointer into props instead of copying; they are
        // valid while owned holds the dictionary.
        const char* label = nullptr;
        const char* type = nullptr;
        if (entry.separator) {
            EXPECT_TRUE(g_variant_lookup(props, "type", "&s", &type) && std::string_view(type) == "separator");
        } else {
            ASSERT_TRUE(g_variant_lookup(props, "label", "&s", &label)) << entry.id;
            EXPECT_EQ(std::string_view(label), entry.text);
        }
    }

    // Asked for "label" alone, the entries carry nothing else.
    const std::array<const char*, 2> label_only{"label", nullptr};
    // Depth 0 returns the entry itself without children, and ^as reads the names from a C array up
    // to its closing null.
    const auto only_label = menu_call("GetLayout", g_variant_new("(ii^as)", id_of("quit"), 0, label_only.data()));
    ASSERT_TRUE(only_label) << only_label.error();
    GVariant* props = nullptr;
    g_variant_get(only_label->get(), "(u(i@a{sv}av))", nullptr, nullptr, &props, nullptr);
    const GVariantPtr owned(props);
    EXPECT_EQ(g_variant_n_children(props), 1u);
}

TEST_F(MenuTest, UnknownIdsAreRefusedByEveryMethodThatTakesOne) {
    // Ids run from 1 to the number of entries, so this is the first one past the end; the -3 below
    // covers the negative side.
    const gint32 unknown = static_cast<gint32>(shell::tray_menu_entries.size()) + 1;
    const std::pair<const char*, GVariant*> calls[] = {
        {"GetLayout", g_variant_new("(iias)", unknown, -1, nullptr)},
        {"GetProperty", g_variant_new("(is)", -3, "label")},
        {"Event", g_variant_new("(isvu)", unknown, "clicked", g_variant_new_int32(0), 1u)},
        {"AboutToShow", g_variant_new("(i)", unknown)},
    };
    for (const auto& [method, parameters] : calls) {
        const auto reply = menu_call(method, parameters);
        ASSERT_FALSE(reply) << method;
        EXPECT_EQ(reply.error(), "org.freedesktop.DBus.Error.InvalidArgs") << method;
    }
    // The Event in the table was a click, so its refusal must also have kept the handler from
    // running.
    EXPECT_TRUE(chosen_.empty());
}

// The ids here all exist, so each call succeeds even when it chooses nothing; the unknown ids of
// the previous test get an error instead. The timestamp 77 has to reach the handler unchanged.
TEST_F(MenuTest, ClickedEventsChooseTheirEntryAndOthersDoNothing) {
    struct Case {
        gint32 id;
        const char* event;
        bool chooses;
    };
    const Case cases[] = {
        {id_of("open"), "clicked", true},
        {id_of("quit"), "hovered", false},
        {2, "clicked", false},  // a separator
        {0, "clicked", false},  // the root
    };
    for (const auto& c : cases) {
        chosen_.clear();
        const auto reply = menu_call("Event", g_variant_new("(isvu)", c.id, c.event, g_variant_new_int32(0), 77u));
        ASSERT_TRUE(reply) << c.id << " " << reply.error();
        // One case chooses, and it is the one for "open", so the expected entry can be written out
        // here.
        const auto expected = c.chooses ? std::vector<Chosen>{{"open", 77}} : std::vector<Chosen>{};
        EXPECT_EQ(chosen_, expected) << c.id << " " << c.event;
    }
}

// One bad id does not spoil the group: 99 comes back in the list of errors, while "about" and
// "toggle" around it still run, with their own timestamps and in the order sent.
TEST_F(MenuTest, EventGroupReportsUnknownIdsAndRunsTheClicksInOrder) {
    GVariantBuilder events;
    g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
    g_variant_builder_add_value(&events, event(id_of("about"), "clicked", 5));
    g_variant_builder_add_value(&events, event(99, "clicked", 6));
    g_variant_builder_add_value(&events, event(id_of("toggle"), "clicked", 7));
    const auto reply = menu_call("EventGroup", g_variant_new("(a(isvu))", &events));
    ASSERT_TRUE(reply) << reply.error();
    GVariant* errors = nullptr;
    g_variant_get(reply->get(), "(@ai)", &errors);
    const GVariantPtr owned(errors);
    gsize count = 0;
    // Points straight into errors, with count in elements and not in bytes, so it is copied into a
    // vector while owned keeps the data alive.
    const auto* ids = static_cast<const gint32*>(g_variant_get_fixed_array(errors, &count, sizeof(gint32)));
    EXPECT_EQ(std::vector<gint32>(ids, ids + count), std::vector<gint32>{99});
    EXPECT_EQ(chosen_, (std::vector<Chosen>{{"about", 5}, {"toggle", 7}}));

    // Nothing known at all is an error, and nothing runs.
    chosen_.clear();
    // Building the previous call's parameters used up the builder, so it has to be initialised
    // again before it takes new events.
    g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
    g_variant_builder_add_value(&events, event(-1, "clicked", 8));
    const auto none = menu_call("EventGroup", g_variant_new("(a(isvu))", &events));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_TRUE(chosen_.empty());
}

// The ids and property names sent in these lists are valid ones, so nothing but the length can be
// the cause of a refusal. Lists one past the bound pin the limit itself; the ones with 20000 and
// 100000 items go far beyond it.
TEST_F(MenuTest, ListsLongerThanAnyHostSendsAreRefusedWholeAndNothingRuns) {
    const auto clicks = [&](std::size_t count) {
        GVariantBuilder events;
        g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
        for (std::size_t i = 0; i < count; ++i) {
            g_variant_builder_add_value(&events, event(id_of("toggle"), "clicked", static_cast<guint32>(i)));
        }
        return g_variant_new("(a(isvu))", &events);
    };
    const auto ids = [](std::size_t count) {
        // Id 1 is the first entry, repeated. The array constructor copies the values, so this
        // vector may end with the lambda.
        std::vector<gint32> values(count, 1);
        return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, values.data(), values.size(), sizeof(gint32));
    };
    const auto names = [](std::size_t count) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        for (std::size_t i = 0; i < count; ++i) g_variant_builder_add(&builder, "s", "label");
        return g_variant_builder_end(&builder);
    };
    // One byte past the bound for names. GetProperty turns it down as a bad argument, not as a
    // limit exceeded, unlike the lists.
    const std::string long_name(bus_limits::name_bytes + 1, 'x');
    const std::pair<const char*, GVariant*> refused[] = {
        {"EventGroup", clicks(bus_limits::menu_group_events + 1)},
        {"EventGroup", clicks(20000)},
        {"GetLayout", g_variant_new("(ii@as)", 0, -1, names(bus_limits::list_items + 1))},
        {"GetGroupProperties", g_variant_new("(@ai@as)", ids(bus_limits::list_items + 1), names(1))},
        {"GetGroupProperties", g_variant_new("(@ai@as)", ids(1), names(bus_limits::list_items + 1))},
        {"AboutToShowGroup", g_variant_new("(@ai)", ids(100000))},
    };
    for (const auto& [method, parameters] : refused) {
        const auto reply = menu_call(method, parameters);
        ASSERT_FALSE(reply) << method;
        EXPECT_EQ(reply.error(), "org.freedesktop.DBus.Error.LimitsExceeded") << method;
    }
    // Had any of the refused groups been run in part, its "toggle" clicks would show here. The
    // count at the end of the test also relies on the list being empty at this point.
    EXPECT_TRUE(chosen_.empty());
    const auto property = menu_call("GetProperty", g_variant_new("(is)", 1, long_name.c_str()));
    ASSERT_FALSE(property);
    EXPECT_EQ(property.error(), "org.freedesktop.DBus.Error.InvalidArgs");

    // Up to the bound, a group is handled as before.
    const auto taken = menu_call("EventGroup", clicks(bus_limits::menu_group_events));
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(chosen_.size(), bus_limits::menu_group_events);
}

TEST_F(MenuTest, ExportingAgainAtTheSamePathFailsWithItsCause) {
    // SetUp's export still occupies the path on this connection, so GLib has to turn down the
    // second one.
    auto second = DbusMenuExport::create(service_.get(), menu_path, entries(), [](std::string_view, std::uint32_t) {});
    ASSERT_FALSE(second);
    // Finding the text at position 0 makes this a prefix check; the cause that follows it is left
    // open.
    EXPECT_EQ(second.error().rfind("no se pudo publicar el menú de la bandeja: ", 0), 0u) << second.error();
}

// ---- the application on the bus

class ApplicationTest : public BusTest {
protected:
    // Claims the application's name and records the launch ids handed over with each
    // "show-manager". The handler answers nullopt for an action it does not know and true for one
    // it has carried out.
    void SetUp() override {
        BusTest::SetUp();
        auto exported = ApplicationExport::claim(
            service_.get(), app_id, "show-manager", {}, [this](std::string_view action, const LaunchIds& launch) -> std::optional<bool> {
                if (action != "show-manager") return std::nullopt;
                launches_.push_back(launch);
                return true;
            });
        // Both the result and the owner inside it are checked, because the next line moves the
        // owner out.
        ASSERT_TRUE(exported && exported->owner);
        app_ = std::move(exported->owner);
    }
    void TearDown() override {
        app_.reset();
        BusTest::TearDown();
    }

    // Goes to the well-known name, so it also depends on the claim made in SetUp. The action gets
    // an empty parameter list, and platform_data is taken over by the call, so every call needs a
    // newly built one.
    Reply activate_action(const std::string& action, GVariant* platform_data) {
        return call(app_id, ApplicationExport::object_path_of(app_id).c_str(), "org.freedesktop.Application",
                    "ActivateAction",
                    g_variant_new("(s@av@a{sv})", action.c_str(), g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0),
                                  platform_data));
    }

    static GVariant* launch_data(const std::string& startup_id, const std::string& token) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&builder, "{sv}", "desktop-startup-id", g_variant_new_string(startup_id.c_str()));
        g_variant_builder_add(&builder, "{sv}", "activation-token", g_variant_new_string(token.c_str()));
        return g_variant_builder_end(&builder);
    }

    static constexpr const char* app_id = "com.harrowlake.quillbox";
    std::unique_ptr<ApplicationExport> app_;
    std::vector<LaunchIds> launches_;
};

// The ids are a courtesy of the launcher: an unusable one reaches the handler as an empty string,
// while the call is still answered and the action runs exactly once.
TEST_F(ApplicationTest, LaunchIdsOfTheWrongFormOrSizeAreDroppedAndTheActionStillRuns) {
    struct Case {
        std::string id;
        bool kept;
    };
    // The kept ones are visible ASCII up to launch_id_bytes long, that length included. One byte
    // more is dropped, and so are a space, a tab, the delete character 0x7F and the two bytes of
    // an accented letter.
    const Case cases[] = {
        {"launcher/quillbox/4711-0-host_TIME123456", true},
        {"host;1702000000;1234;1_TIME99", true},
        {std::string(bus_limits::launch_id_bytes, 'a'), true},
        {std::string(bus_limits::launch_id_bytes + 1, 'a'), false},
        {std::string(8 * 1024 * 1024, 'a'), false},  // twice in one call, under the test bus's limit
        {"with space", false},
        {"tab\there", false},
        {"del\x7f", false},
        {"caf\xC3\xA9", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // Cut to 60 characters so that a failure with the 8 MiB id does not fill the log.
        SCOPED_TRACE(c.id.substr(0, 60));
        launches_.clear();
        const auto reply = activate_action("show-manager", launch_data(c.id, c.id));
        ASSERT_TRUE(reply) << reply.error();
        ASSERT_EQ(launches_.size(), 1u);
        EXPECT_EQ(launches_[0].startup_id, c.kept ? c.id : "");
        EXPECT_EQ(launches_[0].activation_token, c.kept ? c.id : "");
    }

    // Platform data with more entries than a launcher sends is not looked into at all.
    GVariantBuilder crowded;
    g_variant_builder_init(&crowded, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&crowded, "{sv}", "desktop-startup-id", g_variant_new_string("ok_TIME1"));
    // With the startup id added above, this makes one entry more than the bound. That id is well
    // formed, so it is the number of entries that costs it its place; the keys x0, x1 and so on
    // are all different.
    for (std::size_t i = 0; i < bus_limits::platform_data_entries; ++i) {
        const std::string key = std::string("x").append(std::to_string(i));
        g_variant_builder_add(&crowded, "{sv}", key.c_str(), g_variant_new_int32(0));
    }
    launches_.clear();
    ASSERT_TRUE(activate_action("show-manager", g_variant_builder_end(&crowded)));
    ASSERT_EQ(launches_.size(), 1u);
    EXPECT_EQ(launches_[0].startup_id, "");

    // An action name longer than any is refused without being echoed back.
    const auto refused = activate_action(std::string(bus_limits::name_bytes + 1, 'q'), launch_data("a", "b"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "org.freedesktop.DBus.Error.InvalidArgs");
}

// ---- the item and its watcher

// A StatusNotifierWatcher on the client connection that records who registers.
class FakeWatcher {
public:
    // Exports the watcher's object but takes no name yet, so to the item there is still no
    // watcher. The object comes first so that a registration sent as soon as the name appears
    // finds it in place. The signal keeps a pointer to this, so the watcher must stay where it was
    // built.
    explicit FakeWatcher(GDBusConnection* connection)
        : connection_(connection), object_(quillbox_status_notifier_watcher_skeleton_new()) {
        object_.on("handle-register-status-notifier-item", G_CALLBACK(&FakeWatcher::on_register), this);
        const auto exported = object_.export_at(connection, "/StatusNotifierWatcher", "el vigilante");
        EXPECT_TRUE(exported) << exported.error();
    }

    // Taking and giving up the well-known name is what a panel start and its end look like.
    void start() { name_call("RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u)); }
    // Gives up the name alone: the object stays exported and registered keeps its entries, so a
    // second start() adds to the same list.
    void stop() { name_call("ReleaseName", g_variant_new("(s)", "org.kde.StatusNotifierWatcher")); }

    std::vector<std::string> registered;

private:
    void name_call(const char* method, GVariant* parameters) {
        // The bus daemon answers these itself, so waiting here blocks nothing we serve.
        const auto reply = call_bus_daemon(connection_, method, parameters, nullptr, static_cast<int>(time_limit_ms));
        EXPECT_TRUE(reply) << method << ": " << error_text(reply);
    }

    static gboolean on_register(QuillboxStatusNotifierWatcher* object, GDBusMethodInvocation* invocation,
                                const char* service, gpointer self) {
        // Recorded before the reply is sent, so the name is already in the list once the item
        // learns that it is registered.
        static_cast<FakeWatcher*>(self)->registered.emplace_back(service);
        quillbox_status_notifier_watcher_complete_register_status_notifier_item(object, invocation);
        // TRUE tells the generated code that the call has been dealt with; the reply was sent by
        // the line above.
        return TRUE;
    }

    GDBusConnection* connection_;
    Exported<QuillboxStatusNotifierWatcher> object_;
};

class ItemTest : public BusTest {
protected:
    // Builds an item on service_ whose handlers count the clicks and record every change of
    // registration. A failure is noted and returned as null, so the tests assert on the item
    // before using it. The handlers point into the fixture, which outlives the item held by the
    // test.
    std::unique_ptr<StatusNotifierItem> make_item() {
        StatusNotifierItem::Handlers handlers{
            [this] { ++activations; },
            [this] { ++menus; },
            [](std::string_view, std::uint32_t) {},
            [this](bool registered) { host_states.push_back(registered); },
        };
        // The two sizes, in this order, are what the IconPixmap check further down expects to read
        // back.
        auto item = StatusNotifierItem::create(service_.get(), {config::render_icon(16), config::render_icon(32)},
                                               shell::tray_content(config::render_icon(16)), std::move(handlers));
        EXPECT_TRUE(item) << item.error();
        return item ? std::move(*item) : nullptr;
    }

    int activations = 0;
    int menus = 0;
    // One value for each change, true on registering and false on losing the watcher; the tests
    // wait for it to reach a given size.
    std::vector<bool> host_states;
};

TEST_F(ItemTest, RegistersWithEachWatcherThatAppearsAndNoticesWhenItGoes) {
    const auto item = make_item();
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->registered());

    FakeWatcher watcher(client_.get());
    // The name carries the process id and a final 1, and stays the same when the item registers
    // again after a restart.
    const std::string item_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    watcher.start();
    // Taking the name does not register anything by itself: the loop has to deliver the news to
    // the item, its call to the watcher and the answer.
    ASSERT_TRUE(run_until([&] { return host_states.size() == 1; }));
    EXPECT_TRUE(item->registered());
    EXPECT_EQ(watcher.registered, std::vector<std::string>{item_name});

    // A panel restart: the watcher goes, and the item registers with the new one.
    watcher.stop();
    // The loss is reported once, as a false, and registered() agrees with it before the new
    // watcher starts.
    ASSERT_TRUE(run_until([&] { return host_states.size() == 2; }));
    EXPECT_FALSE(item->registered());
    watcher.start();
    ASSERT_TRUE(run_until([&] { return host_states.size() == 3; }));
    EXPECT_EQ(host_states, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(watcher.registered, (std::vector<std::string>{item_name, item_name}));
}

TEST_F(ItemTest, TheHostsActivationTokenIsKeptForTheNextClickOnceAndOnlyWhenUsable) {
    const auto item = make_item();
    ASSERT_TRUE(item);
    const std::string name = service_name();
    // Demands a successful answer for every token, including the malformed one: the host is not
    // told that its token was discarded.
    const auto provide = [&](const char* token) {
        const auto reply = call(name.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                "ProvideXdgActivationToken", g_variant_new("(s)", token));
        ASSERT_TRUE(reply) << reply.error();
    };
    provide("kwin-42");
    EXPECT_EQ(item->take_activation_token(), "kwin-42");
    // Taking a token empties the slot, so the same one cannot serve two clicks.
    EXPECT_EQ(item->take_activation_token(), "");
    // A later token replaces an unused one; one that could not be a token leaves none.
    provide("kwin-43");
    provide("kwin-44");
    EXPECT_EQ(item->take_activation_token(), "kwin-44");
    provide("kwin-45");
    provide("dos palabras");
    // The text with a space is not kept, and it also wiped out kwin-45, which was waiting unused.
    EXPECT_EQ(item->take_activation_token(), "");
}

// All three methods must be answered, but SecondaryActivate reaches neither counter: three calls
// leave one activation and one menu.
TEST_F(ItemTest, ClicksReachTheirHandlersAndThePropertiesDescribeTheItem) {
    const auto item = make_item();
    ASSERT_TRUE(item);
    const std::string name = service_name();
    const char* item_interface = "org.kde.StatusNotifierItem";
    for (const char* method : {"Activate", "ContextMenu", "SecondaryActivate"}) {
        const auto reply = call(name.c_str(), "/StatusNotifierItem", item_interface, method, g_variant_new("(ii)", 3, 4));
        ASSERT_TRUE(reply) << method << ": " << reply.error();
    }
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(menus, 1);

    // Reads through the standard Properties interface, whose Get wraps the value in a variant; the
    // callers below unwrap it with (v).
    const auto property = [&](const char* property_name) {
        return call(name.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", item_interface, property_name));
    };
    const auto menu = property("Menu");
    ASSERT_TRUE(menu) << menu.error();
    GVariant* value = nullptr;
    g_variant_get(menu->get(), "(v)", &value);
    // Takes over the reference, which leaves value free to receive the next property.
    const GVariantPtr path(value);
    EXPECT_STREQ(g_variant_get_string(path.get(), nullptr), "/MenuBar");

    const auto pixmaps = property("IconPixmap");
    ASSERT_TRUE(pixmaps) << pixmaps.error();
    g_variant_get(pixmaps->get(), "(v)", &value);
    const GVariantPtr list(value);
    ASSERT_EQ(g_variant_n_children(list.get()), 2u);
    gint32 width = 0;
    gint32 height = 0;
    GVariant* bytes = nullptr;
    // Index 1 is the second pixmap, the 32 pixel one. Its bytes come as a new reference, wrapped
    // below.
    g_variant_get_child(list.get(), 1, "(ii@ay)", &width, &height, &bytes);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 32);
    const GVariantPtr argb(bytes);
    // Four bytes for each pixel: 32 * 32 * 4 = 4096, with no padding between rows.
    EXPECT_EQ(g_variant_get_size(argb.get()), 32u * 32u * 4u);

    // A property the interface does not declare must come back as an error, not as an empty value.
    const auto unknown = property("Nada");
    ASSERT_FALSE(unknown);
}

}  // namespace
}  // namespace quillbox::gtk
