#include "platform/gtk/window_drag.hpp"

namespace quillbox::gtk {
namespace {

// Its own script world, so the page's script can neither call the handler nor change what it does.
constexpr const char* drag_world = "quillbox-window";
constexpr const char* drag_handler = "windowDrag";  // also named in the script and the signal below
constexpr const char* drag_script = R"js((() => {
  const interactive = 'input, textarea, button, select, a, [contenteditable]:not([contenteditable="false"])';
  window.addEventListener('mousedown', (event) => {
    const target = event.target;
    if (!event.isTrusted || event.button !== 0 || !target || typeof target.closest !== 'function') return;
    const region = target.closest('[data-app-region]');
    if (!region || region.getAttribute('data-app-region') !== 'drag' || target.closest(interactive)) return;
    window.webkit.messageHandlers.windowDrag.postMessage('');
  }, true);
})();)js";

}  // namespace

WindowDrag::WindowDrag(GtkWindow* window, WebKitWebView* view, WebKitUserContentManager* manager)
    : window_(window), view_(view), manager_(ref_object(manager)) {}

WindowDrag::~WindowDrag() {
    g_signal_handlers_disconnect_by_data(manager_.get(), this);
    g_signal_handlers_disconnect_by_data(view_, this);
}

std::expected<std::unique_ptr<WindowDrag>, std::string> WindowDrag::attach(GtkWindow* window, WebKitWebView* view,
                                                                         WebKitUserContentManager* manager) {
    if (!webkit_user_content_manager_register_script_message_handler_in_world(manager, drag_handler, drag_world)) {
        return std::unexpected(std::string("no se pudo registrar el arrastre de la ventana"));
    }
    const GPtr<WebKitUserScript, &webkit_user_script_unref> script(
        webkit_user_script_new_for_world(drag_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, drag_world, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());

    std::unique_ptr<WindowDrag> drag(new WindowDrag(window, view, manager));
    g_signal_connect(manager, "script-message-received::windowDrag", G_CALLBACK(on_drag_request), drag.get());
    // The press a drag starts from; seen before the web view's own handler, which keeps it going
    // to the page.
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), drag.get());
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), drag.get());
    return drag;
}

gboolean WindowDrag::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return FALSE;
    static_cast<WindowDrag*>(self)->held_press_ =
        Press{event->x_root, event->y_root, event->time, ref_object(gdk_event_get_device(reinterpret_cast<GdkEvent*>(event)))};
    return FALSE;
}

gboolean WindowDrag::on_button_release(GtkWidget*, GdkEventButton* event, gpointer self) {
    // A click that is over before the page asks for a move must not leave the window stuck to the pointer.
    if (event->button == GDK_BUTTON_PRIMARY) static_cast<WindowDrag*>(self)->held_press_.reset();
    return FALSE;
}

void WindowDrag::on_drag_request(WebKitUserContentManager*, gpointer, gpointer self) {
    auto* drag = static_cast<WindowDrag*>(self);
    if (!drag->held_press_) return;
    const Press press = std::move(*drag->held_press_);
    drag->held_press_.reset();
    const int x = static_cast<int>(press.x_root);
    const int y = static_cast<int>(press.y_root);
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(drag->window_));
    if (gdk_window != nullptr && press.device) {
        gdk_window_begin_move_drag_for_device(gdk_window, press.device.get(), GDK_BUTTON_PRIMARY, x, y, press.time);
    } else {
        gtk_window_begin_move_drag(drag->window_, GDK_BUTTON_PRIMARY, x, y, press.time);
    }
    drag->moving_ = true;
}

}  // namespace quillbox::gtk
