#pragma once
// Moving a borderless window by the page's drag regions. WebKitGTK doesn't compute `app-region`,
// so a page marks a region with data-app-region="drag" (and may carve holes with any other
// value); a script in a world of its own reports a press there, and the window manager takes the
// move over from the press the user is still holding.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/glib_ptr.hpp"

namespace quillbox::gtk {

class WindowDrag {
public:
    // Installs the script and its handler in the page's content manager and watches the view's
    // presses. Fails when the handler can't be registered.
    static std::expected<std::unique_ptr<WindowDrag>, std::string> attach(GtkWindow* window, WebKitWebView* view,
                                                                        WebKitUserContentManager* manager);
    ~WindowDrag();
    WindowDrag(const WindowDrag&) = delete;
    WindowDrag& operator=(const WindowDrag&) = delete;

    // A move was asked for and the window has not been active since: the window manager holds
    // the keyboard while it moves the window, which GTK reports as a lost focus.
    bool moving() const { return moving_; }
    void window_activated() { moving_ = false; }

private:
    WindowDrag(GtkWindow* window, WebKitWebView* view, WebKitUserContentManager* manager);
    static gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean on_button_release(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static void on_drag_request(WebKitUserContentManager* manager, gpointer message, gpointer self);

    // The primary-button press the user is still holding on the page, if any: what a window move
    // needs to take over from it.
    struct Press {
        double x_root = 0;
        double y_root = 0;
        guint32 time = 0;
        GObjectPtr<GdkDevice> device;
    };

    GtkWindow* window_;
    WebKitWebView* view_;
    GObjectPtr<WebKitUserContentManager> manager_;
    std::optional<Press> held_press_;
    bool moving_ = false;
};

}  // namespace quillbox::gtk
