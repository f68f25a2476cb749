/*
 * Binds one global shortcut through the desktop's portal over D-Bus, and reports how the binding
 * ended and when the key is pressed. A blocking probe, for use before a main loop runs, finds out
 * whether a session can be made at all. The rest is asynchronous and starts when the portal's bus
 * name gains an owner: register, create a session, list its shortcuts, bind, each step started
 * from the callback of the one before and the chain ending as soon as the shortcut is found. One
 * portal request is pending at a time, matched to its Response signal by path and sender. When the
 * owner goes or changes, the calls, the request and the session are dropped together.
 */
#include "platform/gtk/hotkey_portal.hpp"

#include <cctype>
#include <optional>
#include <string_view>
#include <vector>
#include <utility>

#include "platform/gtk/bus_limits.hpp"
#include "platform/gtk/bus.hpp"


namespace quillbox::gtk {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* shortcuts_interface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* registry_interface = "org.freedesktop.host.portal.Registry";
constexpr const char* request_interface = "org.freedesktop.portal.Request";
// Fixed, so that the session's path is the same at every start.
constexpr const char* session_token = "quillbox";

// Where the portal will put the Request object for `token`: known before the call, so the
// Response signal can be subscribed to before it can be sent.
std::string request_path(GDBusConnection* bus, const std::string& token) {
    std::string sender = g_dbus_connection_get_unique_name(bus);
    // The portal builds the path from the caller's unique name without the colon and with dots
    // made underscores. For ":1.42" and the token "quillbox_3" the path ends in
    // "/request/1_42/quillbox_3".
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    for (char& c : sender) {
        if (c == '.') c = '_';
    }
    return std::string(portal_path) + "/request/" + sender + "/" + token;
}

// Accepts a string or an object path, since a handle may come as either. A missing key and a value
// of another type both give an empty string, so callers have one case to test.
std::string text_result(GVariant* results, const char* key) {
    const GVariantPtr value(g_variant_lookup_value(results, key, nullptr));
    if (!value) return {};
    if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)) {
        return g_variant_get_string(value.get(), nullptr);
    }
    return {};
}

// True for the errors after which further calls would only use up the time left, so that the probe
// can stop at the first one.
bool ends_the_probe(const GError* error) {
    // No portal on the bus, or one that does not answer. Anything else (an old portal without the
    // registry, an id registered already) leaves the question of the version open.
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_FAILED) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED);
}

// The one shortcut, as CreateSession's option and BindShortcuts' argument both carry it.
GVariant* shortcut_list(const platform::ShortcutRequest& shortcut) {
    // Returns a floating variant, which the builder or g_variant_new it is put into takes over.
    // Each use therefore needs a list of its own; one result must not be passed to two calls.
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&details, "{sv}", "description", g_variant_new_string(shortcut.description.c_str()));
    g_variant_builder_add(&details, "{sv}", "preferred_trigger", g_variant_new_string(shortcut.preferred_trigger.c_str()));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    // The a{sv} in the format takes the builder itself and ends it, so `details` needs no end or
    // clear here.
    g_variant_builder_add(&shortcuts, "(sa{sv})", shortcut.id.c_str(), &details);
    return g_variant_builder_end(&shortcuts);
}

// What a portal's list of bound shortcuts says of ours; nothing when it is not in the list.
std::optional<platform::PortalBinding> binding_in(GVariant* results, const std::string& id) {
    // Asking for the exact type makes a list of another shape look the same as no list. One with
    // more entries than the limit is not searched either.
    const GVariantPtr bound(g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
    if (!bound || g_variant_n_children(bound.get()) > bus_limits::list_items) return std::nullopt;
    std::optional<platform::PortalBinding> binding;
    GVariantIter iter;
    g_variant_iter_init(&iter, bound.get());
    const char* bound_id = nullptr;
    GVariant* entry = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &bound_id, &entry)) {
        // The iterator hands over a reference with each entry. Taking it before the id is compared
        // releases it for the entries that are skipped too.
        const GVariantPtr properties(entry);
        if (id != bound_id) continue;
        const GVariantPtr described(g_variant_lookup_value(properties.get(), "trigger_description", G_VARIANT_TYPE_STRING));
        std::string trigger = described ? g_variant_get_string(described.get(), nullptr) : "";
        if (trigger.size() > bus_limits::name_bytes) trigger.clear();
        // A described but empty trigger: the desktop kept the shortcut and gave it no key (another
        // program holds the one asked for).
        if (described && trigger.empty()) {
            binding = platform::PortalBinding{platform::BindingOutcome::no_key, "", ""};
        } else {
            // Without any trigger_description the shortcut still counts as bound, with an empty
            // trigger. finish() then treats it as a claim to the preferred key.
            binding = platform::PortalBinding{platform::BindingOutcome::bound, std::move(trigger), ""};
        }
    }
    return binding;
}

}  // namespace

// Turns a trigger into Qt's form of a key combination, the key's code with modifier bits added, so
// that two spellings can be compared as numbers. "CTRL+space" and "Control+Space" both give
// 0x04000000 | 0x20 = 0x04000020. Zero means that the trigger cannot be expressed: it is empty, or
// has an unknown part, no key, or more than one key.
int qt_key(std::string_view trigger) {
    int code = 0;
    int keys = 0;
    while (!trigger.empty()) {
        const std::size_t plus = trigger.find('+');
        std::string part(trigger.substr(0, plus));
        trigger = plus == std::string_view::npos ? std::string_view() : trigger.substr(plus + 1);
        // Lower-cases ASCII letters only, whatever the locale, so that the names below match in
        // either case.
        for (char& c : part) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (part == "ctrl" || part == "control") {
            code |= 0x04000000;
        } else if (part == "shift") {
            code |= 0x02000000;
        } else if (part == "alt") {
            code |= 0x08000000;
        } else if (part == "logo" || part == "meta") {
            code |= 0x10000000;
        } else if (part == "space") {
            code |= 0x20;
            ++keys;
        } else if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) {
            // Letters count as their capitals, so "a" and "A" both add 0x41.
            code |= std::toupper(static_cast<unsigned char>(part[0]));
            ++keys;
        } else {
            // An empty part ends up here as well, so "ctrl++a" gives 0.
            return 0;
        }
    }
    // Modifiers alone leave `keys` at 0 and "a+b" makes it 2. In both cases the bits gathered so
    // far name no single key and are thrown away.
    return keys == 1 ? code : 0;
}

namespace {

// Waits on a private main context for the Response of one portal request, at most until `deadline`.
// Used before GTK starts, when no main loop runs yet.
struct SyncRequest {
    GMainContext* context = g_main_context_new();
    bool answered = false;
    // Starts as a failure, so that only a real answer can turn it into 0, the portal's code for
    // success.
    guint32 code = 2;
    GVariantPtr results;

    ~SyncRequest() { g_main_context_unref(context); }

    static void on_response(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                            gpointer data) {
        auto* self = static_cast<SyncRequest*>(data);
        // The first well-formed answer counts. Later ones are ignored, so `code` and `results`
        // always belong to the same signal.
        if (self->answered || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
        GVariant* results = nullptr;
        g_variant_get(parameters, "(u@a{sv})", &self->code, &results);
        self->results.reset(results);
        self->answered = true;
    }
};

// Whether the portal can make a GlobalShortcuts session: a frontend may offer the interface while
// no backend behind it implements it, and then every session fails. The trial session asks for no
// shortcut and is closed at once.
bool session_can_be_made(GDBusConnection* bus, gint64 deadline) {
    SyncRequest request;
    // GDBus delivers a subscription's signals on the context that was the thread's default when it
    // was made. The push must therefore come before the subscription, or the answer would go to a
    // context that nobody runs here.
    g_main_context_push_thread_default(request.context);
    const std::string token = "quillbox_probe";
    const std::string path = request_path(bus, token);
    // Subscribed before the call: a Response that arrives while call_sync still blocks waits in
    // the private context and is seen by the loop below.
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus, portal_name, request_interface, "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &SyncRequest::on_response, &request, nullptr);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string("quillbox_probe"));
    // The call gets only what remains until the deadline, and the wait for the Response afterwards
    // is held to the same one.
    const gint64 left_ms = (deadline - g_get_monotonic_time()) / 1000;
    const bool asked = left_ms > 0 && call_sync(bus, {portal_name, portal_path, shortcuts_interface, "CreateSession",
                                                      g_variant_new("(a{sv})", &options), G_VARIANT_TYPE("(o)"),
                                                      static_cast<int>(left_ms)});
    // With no time left, the && above stops before g_variant_new, which would have consumed the
    // builder. Its contents must then be released here.
    if (left_ms <= 0) g_variant_builder_clear(&options);
    while (asked && !request.answered && g_get_monotonic_time() < deadline) {
        // Wakes at least every 50 ms to look at the deadline.
        GSource* tick = g_timeout_source_new(50);
        g_source_set_callback(tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(tick, request.context);
        g_main_context_iteration(request.context, TRUE);
        // The iteration may have been ended by the signal and not by the timer. Without this the
        // unfired timer would stay attached to the context.
        g_source_destroy(tick);
        g_source_unref(tick);
    }
    // The subscription holds a pointer to `request` on this stack frame, so it must end before the
    // function returns.
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    // Signals already queued for the subscription are dropped with the context.
    while (g_main_context_iteration(request.context, FALSE)) {
    }
    g_main_context_pop_thread_default(request.context);
    const std::string session = request.answered && request.code == 0 && request.results
                                    ? text_result(request.results.get(), "session_handle")
                                    : std::string();
    // The handle is used as an object path in the call below, which accepts only valid ones. An
    // answer without a usable handle counts as no session.
    if (session.empty() || !g_variant_is_object_path(session.c_str())) return false;
    // Sent without a callback: the handle already proves what was asked, and the result of closing
    // would change nothing.
    g_dbus_connection_call(bus, portal_name, session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    return true;
}

}  // namespace

// Blocks for about `timeout_ms` at most in all, not for each step, because the steps share one
// deadline. With 1000 ms, a registration that takes 300 ms leaves 700 ms for the version and the
// trial session together.
bool global_shortcuts_offered(GDBusConnection* bus, const std::string& app_id, int timeout_ms) {
    if (bus == nullptr) return false;
    const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeout_ms) * 1000;
    // The null in place of a builder makes an empty a{sv}, so no options are sent.
    const auto registered =
        call_sync(bus, {portal_name, portal_path, registry_interface, "Register",
                        g_variant_new("(sa{sv})", app_id.c_str(), nullptr), nullptr, timeout_ms});
    if (!registered && ends_the_probe(registered.error().get())) return false;
    const gint64 left_ms = (deadline - g_get_monotonic_time()) / 1000;
    if (left_ms <= 0) return false;
    const auto version = call_sync(bus, {portal_name, portal_path, "org.freedesktop.DBus.Properties", "Get",
                                         g_variant_new("(ss)", shortcuts_interface, "version"), G_VARIANT_TYPE("(v)"),
                                         static_cast<int>(left_ms)});
    if (!version) return false;
    // The reply wraps the property in a variant. Unpacking gives a new reference to the inner
    // value, which `value` then owns.
    GVariant* inner = nullptr;
    g_variant_get(version->get(), "(v)", &inner);
    const GVariantPtr value(inner);
    // The type is checked before the number is read, since g_variant_get_uint32 may be used only
    // on that type.
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32) || g_variant_get_uint32(value.get()) < 1) {
        return false;
    }
    return session_can_be_made(bus, deadline);
}

// One asynchronous method call. It holds the cancellable of the portal it went to, so an answer
// that arrives after that portal (or this object) is gone touches nothing.
struct PortalHotkey::Call {
    // Not owned, and possibly gone when the answer comes. It may be used only while `cancellable`
    // is not cancelled, which is also what lets the `done` callbacks capture the raw `this`.
    PortalHotkey* self;
    // A reference of the call's own, so that it can still be asked after the PortalHotkey has let
    // go of its own.
    GObjectPtr<GCancellable> cancellable;
    // Gets a reply or an error, the other being null. Both are released once it returns, so it
    // must copy what it wants to keep.
    std::function<void(GVariant* reply, GError* error)> done;

    static void send(PortalHotkey* self, const char* interface, const char* method, GVariant* parameters,
                     const GVariantType* reply_type, std::function<void(GVariant*, GError*)> done) {
        send_to(self, portal_name, portal_path, interface, method, parameters, reply_type, std::move(done));
    }

    static void send_to(PortalHotkey* self, const char* name, const char* path, const char* interface,
                        const char* method, GVariant* parameters, const GVariantType* reply_type,
                        std::function<void(GVariant*, GError*)> done) {
        // Freed by finished(), which GIO runs once for each call, cancelled or not.
        auto* call = new Call{self, ref_object(self->cancellable_.get()), std::move(done)};
        // NO_AUTO_START keeps a call from launching a service that is not running. Such a call
        // comes back as an error instead.
        g_dbus_connection_call(self->bus_.get(), name, path, interface, method, parameters, reply_type,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, call->cancellable.get(), &Call::finished, call);
    }

    static void finished(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* failure = nullptr;
        // The result is collected even for a cancelled call, so that its reply or error is freed.
        const GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure));
        const GErrorPtr error(failure);
        // Reads only what the call itself holds. `self` must not be touched before this test has
        // passed.
        if (!g_cancellable_is_cancelled(call->cancellable.get())) call->done(reply.get(), error.get());
    }
};

PortalHotkey::PortalHotkey(GDBusConnection* bus, std::string app_id, platform::ShortcutRequest shortcut,
                           Activated activated, Bound bound)
    : bus_(ref_object(bus)),
      app_id_(std::move(app_id)),
      shortcut_(std::move(shortcut)),
      activated_(std::move(activated)),
      bound_(std::move(bound)) {}

std::unique_ptr<PortalHotkey> PortalHotkey::start(GDBusConnection* bus, std::string app_id,
                                                  platform::ShortcutRequest shortcut, Activated activated,
                                                  Bound bound) {
    std::unique_ptr<PortalHotkey> hotkey(new PortalHotkey(bus, std::move(app_id), std::move(shortcut),
                                                          std::move(activated), std::move(bound)));
    // The subscriptions and pending calls keep this address. Moving the unique_ptr does not change
    // it, but the object itself must never be copied or moved elsewhere.
    PortalHotkey* self = hotkey.get();
    // Made once and kept for the object's whole life, across portal restarts. on_activated drops
    // presses that come while there is no session.
    self->activated_subscription_ = g_dbus_connection_signal_subscribe(
        bus, portal_name, shortcuts_interface, "Activated", portal_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &PortalHotkey::on_activated, self, nullptr);
    // Appeared is called at once when the portal is already there.
    self->watch_ = g_bus_watch_name_on_connection(bus, portal_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  &PortalHotkey::on_appeared, &PortalHotkey::on_vanished, self,
                                                  nullptr);
    return hotkey;
}

PortalHotkey::~PortalHotkey() {
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    if (activated_subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), activated_subscription_);
    // Also cancels the calls still on their way. Their answers arrive later through the main loop
    // and then find the cancellable cancelled instead of using this object.
    portal_vanished();
}

void PortalHotkey::on_appeared(GDBusConnection*, const char*, const char* owner, gpointer self) {
    static_cast<PortalHotkey*>(self)->portal_appeared(owner);
}

void PortalHotkey::on_vanished(GDBusConnection*, const char*, gpointer self) {
    static_cast<PortalHotkey*>(self)->portal_vanished();
}

void PortalHotkey::portal_appeared(const char* owner) {
    // The same owner reported twice must not restart the chain and throw away a working session.
    if (owner_ == owner) return;
    // One owner may be replaced by another: whatever belonged to the old one is dropped before the
    // new one is recorded.
    portal_vanished();
    owner_ = owner;
    // Each owner gets a new cancellable. The old one stays cancelled for the calls that still hold
    // it, so a late answer from the previous portal cannot move the new chain on.
    cancellable_.reset(g_cancellable_new());
    // A new portal process knows nothing of us: tell it who we are before asking anything. It
    // refuses a second registration, and an old portal has no registry; either way go on.
    Call::send(this, registry_interface, "Register", g_variant_new("(sa{sv})", app_id_.c_str(), nullptr), nullptr,
               [this](GVariant*, GError*) { create_session(); });
}

// Returns to the state before any portal was seen, without calling a handler. It may run when
// nothing is pending, and portal_appeared and the destructor rely on that.
void PortalHotkey::portal_vanished() {
    drop_request();
    if (cancellable_) g_cancellable_cancel(cancellable_.get());
    cancellable_.reset();
    owner_.clear();
    session_.clear();
}

void PortalHotkey::create_session() {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // The counter gives each request a token, and so a path, of its own. A late Response for
    // "quillbox_3" does not match once "quillbox_4" is pending.
    const std::string token = "quillbox_" + std::to_string(++request_counter_);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token));
    // Some portals register a session's shortcuts only from this option, and their BindShortcuts
    // opens the desktop's settings instead of a dialog; others take the list at BindShortcuts.
    g_variant_builder_add(&options, "{sv}", "shortcuts", shortcut_list(shortcut_));
    call_with_request("CreateSession", g_variant_new("(a{sv})", &options), token,
                      [this](guint32 code, GVariant* results) {
                          // Code 1 is the portal's way of saying that the user cancelled. That is
                          // a refusal and not a failure, and nothing more is asked.
                          if (code == 1) {
                              finish({platform::BindingOutcome::refused, "", ""});
                              return;
                          }
                          // Any other code but 0 leaves the handle empty, so a failed request and
                          // a success without a usable handle share the branch below.
                          session_ = code == 0 ? text_result(results, "session_handle") : std::string();
                          if (session_.empty() || !g_variant_is_object_path(session_.c_str())) {
                              // An unusable handle must not stay: on_activated takes a non-empty
                              // `session_` to mean that there is a session.
                              session_.clear();
                              finish({platform::BindingOutcome::failed, "",
                                      "no se pudo crear la sesión (respuesta " + std::to_string(code) + ")"});
                              return;
                          }
                          if (auto binding = binding_in(results, shortcut_.id)) {
                              finish(*binding);
                              return;
                          }
                          list_shortcuts();
                      });
}

// Bound already (from CreateSession's list, or remembered from an earlier start): nothing to ask.
void PortalHotkey::list_shortcuts() {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string token = "quillbox_" + std::to_string(++request_counter_);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    call_with_request("ListShortcuts", g_variant_new("(oa{sv})", session_.c_str(), &options), token,
                      [this](guint32 code, GVariant* results) {
                          // Neither a failed listing nor a list without our id is final; both go
                          // on to bind_shortcut. Only a method call that itself fails ends the
                          // chain, in call_with_request.
                          if (code == 0) {
                              if (auto binding = binding_in(results, shortcut_.id)) {
                                  finish(*binding);
                                  return;
                              }
                          }
                          bind_shortcut();
                      });
}

void PortalHotkey::bind_shortcut() {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string token = "quillbox_" + std::to_string(++request_counter_);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    // No parent window: the dialog belongs to no window of ours (quick is hidden, main may be).
    call_with_request(
        "BindShortcuts", g_variant_new("(o@a(sa{sv})sa{sv})", session_.c_str(), shortcut_list(shortcut_), "", &options),
        token, [this](guint32 code, GVariant* results) {
            // Cancelled by the user is told apart from other codes: 1 gives `refused`, while 2
            // gives `failed` with the text "respuesta 2".
            if (code == 1) {
                finish({platform::BindingOutcome::refused, "", ""});
                return;
            }
            if (code != 0) {
                finish({platform::BindingOutcome::failed, "", "respuesta " + std::to_string(code)});
                return;
            }
            // Left out of the list the desktop answers with: the user left it unbound.
            finish(binding_in(results, shortcut_.id).value_or(platform::PortalBinding{platform::BindingOutcome::refused, "", ""}));
        });
}

// Where each chain that runs to its end arrives. It settles whether the portal's answer can be
// passed on as it is or the key daemon should be asked first.
void PortalHotkey::finish(const platform::PortalBinding& binding) {
    const int key = qt_key(shortcut_.preferred_trigger);
    // Compared as key codes, because the portal's description may be spelled differently. If
    // CTRL+space was asked for, "Ctrl+Space" matches and the daemon is asked; "Alt+Space" gives
    // 0x08000020, a key the user or desktop chose, and is reported directly.
    const bool claims_preferred = binding.trigger.empty() || qt_key(binding.trigger) == key;
    const bool asks_daemon = binding.outcome == platform::BindingOutcome::no_key ||
                             (binding.outcome == platform::BindingOutcome::bound && claims_preferred);
    // Refusals and failures hold no key to ask about, and a preferred trigger that qt_key cannot
    // express gives no number to ask with.
    if (!asks_daemon || key == 0) {
        if (bound_) bound_(binding);
        return;
    }
    // Plasma's portal answers a new shortcut with the key asked for even when its key daemon
    // gave it none, because another program holds it: the daemon itself says who has the key
    // (and then the notice can name it). Not started where it is not running already.
    Call::send_to(this, "org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "action",
                  g_variant_new("(i)", key), G_VARIANT_TYPE("(as)"), [this, binding](GVariant* reply, GError*) {
                      // The portal's word stands unless the daemon clearly names another holder.
                      // No daemon, an error or an empty list all leave it unchanged.
                      platform::PortalBinding settled = binding;
                      if (reply != nullptr) {
                          GVariantIter* names = nullptr;
                          g_variant_get(reply, "(as)", &names);
                          // Holds copies of the first four names at most, so a long answer cannot
                          // make it grow.
                          std::vector<std::string> holder;
                          const char* name = nullptr;
                          while (g_variant_iter_next(names, "&s", &name) && holder.size() < 4) holder.emplace_back(name);
                          g_variant_iter_free(names);
                          // componentUnique, actionUnique, componentFriendly, actionFriendly.
                          const bool ours = holder.size() >= 2 && holder[1] == shortcut_.id &&
                                            (holder[0] == app_id_ || holder[0].find(session_token) != std::string::npos);
                          // All four names are needed, since the notice is made of the last two:
                          // "Files" and "Search" become "Files: Search". Names too long together
                          // are ignored, and the portal's answer is kept.
                          if (holder.size() == 4 && !ours && holder[2].size() + holder[3].size() <= bus_limits::name_bytes) {
                              settled = {platform::BindingOutcome::no_key, "", holder[2] + ": " + holder[3]};
                          }
                      }
                      if (bound_) bound_(settled);
                  });
}

// Sends a method that answers twice: the reply carries only the request's path, and the outcome
// comes later in a Response signal. `done` runs on that signal, not on the reply.
void PortalHotkey::call_with_request(const char* method, GVariant* parameters, const std::string& token,
                                     std::function<void(guint32, GVariant*)> done) {
    // There is room for one pending request, so an earlier one is forgotten before its fields are
    // overwritten.
    drop_request();
    request_path_ = request_path(bus_.get(), token);
    request_done_ = std::move(done);
    // Subscribed before the call is sent, so that a quick Response is not missed.
    response_subscription_ =
        g_dbus_connection_signal_subscribe(bus_.get(), portal_name, request_interface, "Response", request_path_.c_str(),
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &PortalHotkey::on_response, this, nullptr);
    const std::string name(method);
    Call::send(this, shortcuts_interface, method, parameters, G_VARIANT_TYPE("(o)"),
               [this, name](GVariant* reply, GError* error) {
                   if (reply == nullptr) {
                       // A call that failed brings no Response to wait for. `done` is dropped
                       // unused, and the failure is reported with the method's name in front of
                       // the message.
                       drop_request();
                       finish({platform::BindingOutcome::failed, "", name + ": " + (error != nullptr ? error->message : "")});
                       return;
                   }
                   const char* handle = nullptr;
                   g_variant_get(reply, "(&o)", &handle);
                   // Portals older than the handle_token convention put the request elsewhere.
                   if (request_path_ != handle && response_subscription_ != 0) {
                       // Taken out first, because drop_request clears it along with the old path
                       // and subscription.
                       auto done_later = std::move(request_done_);
                       drop_request();
                       request_path_ = handle;
                       request_done_ = std::move(done_later);
                       response_subscription_ = g_dbus_connection_signal_subscribe(
                           bus_.get(), portal_name, request_interface, "Response", request_path_.c_str(), nullptr,
                           G_DBUS_SIGNAL_FLAGS_NONE, &PortalHotkey::on_response, this, nullptr);
                   }
               });
}

// Forgets the pending request without running its callback; a method call already sent is not
// cancelled. Harmless when nothing is pending.
void PortalHotkey::drop_request() {
    if (response_subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), response_subscription_);
    response_subscription_ = 0;
    request_path_.clear();
    request_done_ = nullptr;
}

void PortalHotkey::on_response(GDBusConnection*, const char* sender, const char* path, const char*, const char*,
                               GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalHotkey*>(data);
    // Only the portal we asked may answer.
    if (self->owner_ != sender || self->request_path_ != path || !self->request_done_) return;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 code = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    const GVariantPtr owned_results(results);
    // Moved out before it is called, since `done` usually starts the next request and stores a new
    // callback in the same field. Run in place, it would be overwritten while still running.
    auto done = std::move(self->request_done_);
    self->drop_request();
    // `results` is lent for the length of this call; `owned_results` releases it afterwards.
    done(code, results);
}

void PortalHotkey::on_activated(GDBusConnection*, const char* sender, const char*, const char*, const char*,
                                GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalHotkey*>(data);
    // Without an owner or a session there is nothing that a press could belong to, so signals from
    // before the binding or after the portal went are ignored.
    if (self->owner_.empty() || self->owner_ != sender || self->session_.empty()) return;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    // The type check above guarantees four arguments. The one at index 2, the timestamp, is not
    // used.
    const GVariantPtr session(call_argument(parameters, 0));
    const GVariantPtr id(call_argument(parameters, 1));
    const GVariantPtr options_value(call_argument(parameters, 3));
    GVariant* options = options_value.get();
    // Both must match: the signal is subscribed to on the portal's common path, so the id alone
    // would not tell our session from another.
    const bool ours = self->session_ == text_of(session.get()) && self->shortcut_.id == text_of(id.get());
    // A token of the wrong form or size is dropped; the press still counts.
    std::string token = g_variant_n_children(options) <= bus_limits::platform_data_entries
                            ? text_result(options, "activation_token")
                            : std::string();
    if (!bus_limits::usable_launch_id(token)) token.clear();
    // The token may be empty here; the handler is called all the same.
    if (ours && self->activated_) self->activated_(token);
}

}  // namespace quillbox::gtk
