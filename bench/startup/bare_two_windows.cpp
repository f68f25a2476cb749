// The floors for Quillbox's start-up benchmark: two GTK windows shaped like Quillbox's, each with a
// web view (one shared web process, the same web settings), and nothing else around them.
//
//   quillbox_bench_bare_webkit
//       blank pages; prints "ready" once both have loaded and the shown one has produced a frame.
//   quillbox_bench_bare_webkit --pages DIR --store FILE --main-ready JS --quick-ready JS
//       Quillbox's own built page files from DIR on the quillbox:// scheme, and the page bridge
//       (calls posted to /bridge, and a script-message reply handler) answering load_snippets with
//       FILE's text, read once at start and kept in memory, and every other call with null. Prints "ready" once the two probe scripts (bodies of
//       async functions, run in the manager page and the quick page) have resolved true: the same
//       probes the benchmark runs in Quillbox, so the difference is what Quillbox itself adds.
//   ... --hide yes
//       either of the above, then hides the shown window once ready: both windows hidden, the floor
//       for what Quillbox spends while it waits in the tray.
//   ... --sandbox yes
//       either of the above with WebKit's sandbox on, as Quillbox runs where bubblewrap works: the
//       floor for what the engine's sandbox costs by itself.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

struct Options {
    const char* pages = nullptr;
    const char* store = nullptr;
    const char* main_ready = nullptr;
    const char* quick_ready = nullptr;
    bool hide = false;
    bool sandbox = false;
};

Options options;
std::string load_reply;  // {"ok": <store text>}
const std::string null_reply = R"({"ok":null})";
int pending = 2;
GtkWidget* shown_window = nullptr;

void page_ready() {
    if (--pending == 0) {
        if (options.hide) gtk_widget_hide(shown_window);
        std::puts("ready");
        std::fflush(stdout);
    }
}

void script_done(GObject* view, GAsyncResult* result, gpointer probe) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    const bool ready = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value) g_object_unref(value);
    if (error) {
        std::fprintf(stderr, "bare: %s\n", error->message);
        g_error_free(error);
    }
    if (probe != nullptr && !ready) {
        std::fputs("bare: a probe did not resolve true\n", stderr);
        return;
    }
    page_ready();
}

void run_script(WebKitWebView* view, const char* body, bool probe) {
    webkit_web_view_call_async_javascript_function(view, body, -1, nullptr, nullptr, nullptr, nullptr, script_done,
                                                   probe ? GINT_TO_POINTER(1) : nullptr);
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer probe) {
    if (options.pages != nullptr) {
        // As soon as the document exists, like the benchmark's probes through Quillbox's control socket.
        if (event == WEBKIT_LOAD_COMMITTED) run_script(view, static_cast<const char*>(probe), true);
        return;
    }
    if (event != WEBKIT_LOAD_FINISHED) return;
    // A hidden page never gets a frame; the shown one counts once it has painted.
    if (probe == nullptr) {
        page_ready();
        return;
    }
    run_script(view, "return await new Promise((done) => requestAnimationFrame(() => done(true)));", false);
}

void finish(WebKitURISchemeRequest* request, GInputStream* stream, gsize size, const char* type) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type);
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// The page bridge at its cheapest, as the pages post their calls on Linux: the store from memory,
// null for everything else.
void answer_posted_call(WebKitURISchemeRequest* request) {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    std::string text;
    if (body != nullptr) {
        char head[64] = {};
        gsize read = 0;
        g_input_stream_read_all(body, head, sizeof head, &read, nullptr, nullptr);
        text.assign(head, read);
        g_object_unref(body);
    }
    // Quick search asks as "since N" and a line break before the call: the whole store answers
    // that too, as Quillbox answers a page's first load.
    std::string_view call = text;
    if (call.starts_with("since ")) call.remove_prefix(std::min(call.size(), call.find('\n') + 1));
    const bool load = call.starts_with(R"({"op":"load_snippets")");
    const std::string& reply = load ? load_reply : null_reply;
    GInputStream* stream = g_memory_input_stream_new_from_data(reply.data(), static_cast<gssize>(reply.size()), nullptr);
    finish(request, stream, reply.size(), "application/json");
}

// The page files as a plain web server would send them: no packing, no policy header.
void serve_file(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path == "/bridge") {
        answer_posted_call(request);
        return;
    }
    if (path.empty() || path == "/") path = "/index.html";
    gchar* file = g_build_filename(options.pages, path.c_str(), nullptr);
    gchar* contents = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const bool read = g_file_get_contents(file, &contents, &size, &error);
    g_free(file);
    if (!read) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* type = g_str_has_suffix(path.c_str(), ".js")    ? "text/javascript"
                       : g_str_has_suffix(path.c_str(), ".css") ? "text/css"
                                                                : "text/html";
    finish(request, g_memory_input_stream_new_from_data(contents, static_cast<gssize>(size), g_free), size, type);
}

// The page bridge at its cheapest: the store from memory, null for everything else.
gboolean answer_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    gchar* text = jsc_value_to_string(value);
    const bool load = std::string_view(text).starts_with(R"({"op":"load_snippets")");
    g_free(text);
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), load ? load_reply.c_str() : R"({"ok":null})");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

WebKitWebView* make_view(WebKitWebView* related) {
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "javascript-can-access-clipboard", TRUE, "enable-developer-extras", FALSE,
        "enable-back-forward-navigation-gestures", FALSE, "enable-write-console-messages-to-stdout", FALSE,
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (options.pages != nullptr) {
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "quillbox", nullptr);
        g_signal_connect(content, "script-message-with-reply-received::quillbox", G_CALLBACK(answer_message),
                         nullptr);
    }
    auto* view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                                        settings, "user-content-manager", content, nullptr))
                         : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings,
                                                        "user-content-manager", content, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    return view;
}

GtkWidget* make_window(const char* title, int width, int height, WebKitWebView* view, const char* url,
                       const char* probe) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), const_cast<char*>(probe));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_realize(window);
    if (options.pages != nullptr) {
        webkit_web_view_load_uri(view, url);
    } else {
        webkit_web_view_load_html(
            view, "<!doctype html><html><head><meta charset=\"utf-8\"></head><body></body></html>", "about:blank");
    }
    return window;
}

bool parse_options(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--pages") options.pages = value;
        else if (name == "--store") options.store = value;
        else if (name == "--main-ready") options.main_ready = value;
        else if (name == "--quick-ready") options.quick_ready = value;
        else if (name == "--hide" && std::string_view(value) == "yes") options.hide = true;
        else if (name == "--sandbox" && std::string_view(value) == "yes") options.sandbox = true;
        else return false;
    }
    if (argc % 2 == 0) return false;
    if (options.pages == nullptr) return options.store == nullptr && options.main_ready == nullptr;
    return options.store != nullptr && options.main_ready != nullptr && options.quick_ready != nullptr;
}

bool read_store() {
    gchar* text = nullptr;
    GError* error = nullptr;
    if (!g_file_get_contents(options.store, &text, nullptr, &error)) {
        std::fprintf(stderr, "bare: %s\n", error->message);
        g_error_free(error);
        return false;
    }
    load_reply = std::string(R"({"ok":)") + text + "}";
    g_free(text);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!parse_options(argc, argv)) {
        std::fputs("usage: quillbox_bench_bare_webkit [--pages DIR --store FILE --main-ready JS --quick-ready JS] "
                   "[--hide yes] [--sandbox yes]\n",
                   stderr);
        return 2;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("bare: no display\n", stderr);
        return 1;
    }
    // Before the first web process starts.
    if (options.sandbox) webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
    if (options.pages != nullptr) {
        if (!read_store()) return 1;
        WebKitWebContext* context = webkit_web_context_get_default();
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "quillbox");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quillbox");
        webkit_web_context_register_uri_scheme(context, "quillbox", serve_file, nullptr, nullptr);
    }
    // Blank pages: only the shown one waits for a frame (any non-null probe marks it).
    const char* main_probe = options.pages ? options.main_ready : "";
    const char* quick_probe = options.pages ? options.quick_ready : nullptr;

    WebKitWebView* main_view = make_view(nullptr);
    GtkWidget* main_window =
        make_window("Bare", 1024, 720, main_view, "quillbox://localhost/index.html", main_probe);
    GdkGeometry limits{};
    limits.min_width = 720;
    limits.min_height = 520;
    gtk_window_set_geometry_hints(GTK_WINDOW(main_window), nullptr, &limits, GDK_HINT_MIN_SIZE);

    WebKitWebView* quick_view = make_view(main_view);
    GtkWidget* quick_window =
        make_window("Bare quick", 560, 360, quick_view, "quillbox://localhost/index.html#/quick", quick_probe);
    gtk_window_set_decorated(GTK_WINDOW(quick_window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(quick_window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(quick_window), TRUE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(quick_window), TRUE);

    shown_window = main_window;
    gtk_window_present(GTK_WINDOW(main_window));
    gtk_main();
    return 0;
}
