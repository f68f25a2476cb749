/*
 * Defines attach_test_hook with an empty body that leaves the backend untouched.
 */
#include "app/test_hook_seam.hpp"

namespace quillbox::app {

void attach_test_hook(SystemBackend&) {}

}  // namespace quillbox::app
