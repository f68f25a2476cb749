#pragma once
// Where the test-only build plugs its control socket in. The shipped quillbox links the empty
// version (test_hook_off.cpp), so it reads no variable and opens no socket.
#include "app/system_backend.hpp"

namespace quillbox::app {

void attach_test_hook(SystemBackend& backend);

}  // namespace quillbox::app
