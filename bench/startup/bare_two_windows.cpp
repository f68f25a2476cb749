// The floor for Quillbox's start-up benchmark: two GTK windows shaped like Quillbox's, each with a
// web view (one shared web process, the same web settings) showing a blank page, and nothing else.
// Prints "ready" once both pages have loaded and the visible one has produced a frame.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

int pending = 2;

void page_ready() {
    if (--pending == 0) {
        std::puts("ready");
        std::fflush(stdout);
    }
}

void frame_done(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
        g_object_unref(value);
    if (error) {
        std::fprintf(stderr, "bare: %s\n", error->message);
        g_error_free(error);
    }
    page_ready();
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer visible) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    // A hidden page never gets a frame; the shown one counts once it has painted.
    if (!GPOINTER_TO_INT(visible)) {
        page_ready();
        return;
    }
    webkit_web_view_call_async_javascript_function(
        view, "return await new Promise((done) => requestAnimationFrame(() => done(true)));", -1, nullptr, nullptr,
        nullptr, nullptr, frame_done, nullptr);
}

WebKitWebView* make_view(WebKitWebView* related) {
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "javascript-can-access-clipboard", TRUE, "enable-developer-extras", FALSE,
        "enable-back-forward-navigation-gestures", FALSE, "enable-write-console-messages-to-stdout", FALSE,
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
    auto* view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                                        settings, nullptr))
                         : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
    g_object_unref(settings);
    return view;
}

GtkWidget* make_window(const char* title, int width, int height, WebKitWebView* view, bool visible) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), GINT_TO_POINTER(visible));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_realize(window);
    webkit_web_view_load_html(view, "<!doctype html><html><head><meta charset=\"utf-8\"></head><body></body></html>",
                              "about:blank");
    return window;
}

}  // namespace

int main() {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("bare: no display\n", stderr);
        return 1;
    }
    WebKitWebView* main_view = make_view(nullptr);
    GtkWidget* main_window = make_window("Bare", 1024, 720, main_view, true);
    GdkGeometry limits{};
    limits.min_width = 720;
    limits.min_height = 520;
    gtk_window_set_geometry_hints(GTK_WINDOW(main_window), nullptr, &limits, GDK_HINT_MIN_SIZE);

    WebKitWebView* quick_view = make_view(main_view);
    GtkWidget* quick_window = make_window("Bare quick", 560, 360, quick_view, false);
    gtk_window_set_decorated(GTK_WINDOW(quick_window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(quick_window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(quick_window), TRUE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(quick_window), TRUE);

    gtk_window_present(GTK_WINDOW(main_window));
    gtk_main();
    return 0;
}
