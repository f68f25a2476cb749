#pragma once
// What start-up needs from a windowing backend beyond the window operations: building the
// application, creating the windows of the configuration and running the event loop.
#include <functional>

#include "config/configuration.hpp"
#include "platform/window.hpp"

namespace quillbox::platform {

class Backend : public Application {
public:
    // Builds the application: connects to the display, prepares the web views' shared state.
    virtual Status init() = 0;
    // Creates the window with its web view and starts loading its page; shows and focuses it
    // when the definition says so.
    virtual Status create_window(const config::WindowDefinition& definition) = 0;
    // Runs the event loop on the calling thread; `on_ready` runs once, before any user input.
    // Returns the process's exit status.
    virtual int run(std::function<void()> on_ready) = 0;
};

}  // namespace quillbox::platform
