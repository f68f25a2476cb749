/*
 * Serves line-based requests that let a test drive and inspect the running program.
 * start_test_hook binds the socket and on_incoming makes a Client for a new connection. From then
 * on a cycle runs: read_next waits for a line, on_line hands it to handle_request, and the reply
 * callback writes the answer and starts the next read. A reply may come long after handle_request
 * has returned, so the Client lives on the heap until close_client frees it, when a read or a
 * write fails. One request is in hand per connection at a time, which keeps the answers in order.
 */
#include "platform/gtk/test_hook.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <gdk/gdkx.h>

#include "platform/gtk/glib_ptr.hpp"
#include "platform/gtk/web_window.hpp"

namespace quillbox::gtk {
namespace {

using Reply = std::function<void(const nlohmann::json&)>;

// The outer braces hold one name and value pair, which makes an object: ok(nullptr) becomes
// {"ok":null}.
nlohmann::json ok(nlohmann::json value) { return {{"ok", std::move(value)}}; }
nlohmann::json err(std::string text) { return {{"err", std::move(text)}}; }

// Runs one op and calls reply once, either before returning or later from a callback. The
// connection reads on only after that call, so a new op must reply on every path; a second reply
// would start a second read on the same stream.
void handle_request(GtkBackend& backend, const std::string& line, const Reply& reply) {
    // With exceptions turned off, text that is not JSON gives a discarded value, which is not an
    // object and so gets the bad request answer.
    const auto request = nlohmann::json::parse(line, nullptr, false);
    if (!request.is_object() || !request.contains("op") || !request["op"].is_string()) {
        reply(err("bad request: " + line));
        return;
    }
    const std::string op = request["op"];
    if (op == "ping") {
        nlohmann::json labels = nlohmann::json::array();
        for (const char* label : {"main", "quick"}) {
            if (backend.find_window(label) != nullptr) labels.push_back(label);
        }
        reply(ok(labels));
    } else if (op == "toggle_quick") {
        // The desktop's actions, as a key bound to them would run them.
        backend.run_desktop_action("quick-search", backend.activation_now());
        // Null says that the action was asked for and nothing about its outcome; the state op
        // shows what became of the window.
        reply(ok(nullptr));
    } else if (op == "show_manager") {
        backend.run_desktop_action("show-manager", backend.activation_now());
        reply(ok(nullptr));
    } else if (op == "state") {
        // What GTK knows of a window: the only view of it a test has on Wayland.
        WebWindow* window = backend.find_web_window(request.value("window", ""));
        if (window == nullptr) {
            reply(err("no such window"));
            return;
        }
        GtkWindow* gtk_window = window->gtk_window();
        // Comparing with 0 turns GTK's integer gboolean into a bool, so the JSON holds true or
        // false, not 1 or 0.
        reply(ok({{"visible", gtk_widget_get_visible(GTK_WIDGET(gtk_window)) != 0},
                  {"active", gtk_window_is_active(gtk_window) != 0}}));
    } else if (op == "display") {
        reply(ok(GDK_IS_X11_DISPLAY(gdk_display_get_default()) ? "x11" : "wayland"));
    } else if (op == "xid") {
        WebWindow* window = backend.find_web_window(request.value("window", ""));
        // A GTK window has no GdkWindow until it is realized, and on Wayland the one it has is not
        // an X11 window. Both cases get the same answer as an unknown label.
        GdkWindow* gdk_window = window != nullptr ? gtk_widget_get_window(GTK_WIDGET(window->gtk_window())) : nullptr;
        if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) {
            reply(err("no such window"));
            return;
        }
        reply(ok(static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk_window))));
    } else if (op == "eval") {
        WebWindow* window = backend.find_web_window(request.value("window", ""));
        if (window == nullptr) {
            reply(err("no such window"));
            return;
        }
        // The result may arrive after this function has returned, so the lambda holds its own copy
        // of reply.
        window->call_page_function(request.value("script", ""), [reply](std::expected<std::string, std::string> result) {
            if (!result) {
                reply(err(result.error()));
                return;
            }
            reply(ok(nlohmann::json::parse(*result, nullptr, false)));
        });
    } else if (op == "bridge") {
        // Page messages handed to the shell as a transport hands them in, in order, unnumbered
        // (this road keeps their order itself); the replies come back together, in that order.
        WebWindow* window = backend.find_web_window(request.value("window", ""));
        platform::PageMessages* messages = backend.page_messages();
        const auto texts = request.find("texts");
        if (window == nullptr || messages == nullptr || texts == request.end() || !texts->is_array()) {
            reply(err(window == nullptr ? "no such window" : messages == nullptr ? "no shell listens" : "no texts"));
            return;
        }
        struct Replies {
            std::vector<std::string> texts;
            std::size_t given = 0;
        };
        auto replies = std::make_shared<Replies>();
        // The slots are sized before the first message goes out: an answer given while receive is
        // still running finds its slot and the full count to compare with.
        replies->texts.resize(texts->size());
        const char* uri = webkit_web_view_get_uri(window->web_view());
        // An empty list has no callback that could send the reply, so it is sent here and the loop
        // below does nothing.
        if (texts->empty()) reply(ok(nlohmann::json::array()));
        for (std::size_t n = 0; n < texts->size(); ++n) {
            // An entry that is not a string is sent as an empty message, so slot n still belongs
            // to entry n.
            auto text = std::make_shared<const std::string>((*texts)[n].is_string() ? (*texts)[n].get<std::string>() : "");
            messages->receive({window->label(), uri != nullptr ? uri : "", 0, *text, text, false,
                               [replies, n, reply](std::string answer) {
                                   replies->texts[n] = std::move(answer);
                                   // Three texts answered in the order 2, 0, 1 bring given to 3 at
                                   // the answer to text 1; the reply then lists slots 0, 1, 2.
                                   if (++replies->given == replies->texts.size()) reply(ok(replies->texts));
                               }});
        }
    } else {
        reply(err("unknown op: " + op));
    }
}

struct Client {
    GtkBackend& backend;
    GObjectPtr<GSocketConnection> connection;
    GObjectPtr<GDataInputStream> input;
};

// The client is gone after this call, so callers return at once.
void close_client(Client* client) {
    g_io_stream_close(G_IO_STREAM(client->connection.get()), nullptr, nullptr);
    delete client;
}

void read_next(Client* client);

void on_line(GObject*, GAsyncResult* result, gpointer data) {
    auto* client = static_cast<Client*>(data);
    gsize length = 0;
    // The line is null at the end of the stream, on a read error and on text that is not valid
    // UTF-8; each of these ends the connection.
    const GFreePtr<> line(g_data_input_stream_read_line_finish_utf8(client->input.get(), result, &length, nullptr));
    if (!line) {
        close_client(client);
        return;
    }
    const std::string text(line.get(), length);
    handle_request(client->backend, text, [client](const nlohmann::json& answer) {
        // Indent -1 keeps the JSON on one line and newlines inside strings are escaped, so the
        // newline added here ends the reply. The replace handler substitutes bytes that are not
        // UTF-8, where dump would otherwise throw.
        const std::string out = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(client->connection.get()));
        if (!g_output_stream_write_all(output, out.data(), out.size(), nullptr, nullptr, nullptr)) {
            close_client(client);
            return;
        }
        read_next(client);
    });
}

void read_next(Client* client) {
    g_data_input_stream_read_line_async(client->input.get(), G_PRIORITY_DEFAULT, nullptr, on_line, client);
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    // GIO lends the connection for the length of the signal, so the Client needs a reference of
    // its own.
    auto* client = new Client{*static_cast<GtkBackend*>(data), ref_object(connection),
                              GObjectPtr<GDataInputStream>(g_data_input_stream_new(
                                  g_io_stream_get_input_stream(G_IO_STREAM(connection))))};
    read_next(client);
    return TRUE;
}

}  // namespace

std::expected<void, std::string> start_test_hook(GtkBackend& backend, std::string_view path) {
    const std::string socket_path(path);
    GObjectPtr<GSocketService> service(g_socket_service_new());
    const GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(socket_path.c_str()));
    GError* error = nullptr;
    // Binding fails when a file already exists at the path; the caller then gets the error text
    // and no service runs.
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
        return std::unexpected(take_error(error));
    }
    // The handler gets the backend's bare address, so the backend must outlive the service.
    g_signal_connect(service.get(), "incoming", G_CALLBACK(on_incoming), &backend);
    g_socket_service_start(service.get());
    (void)service.release();  // the service lives as long as the process
    return {};
}

}  // namespace quillbox::gtk
