// Prints the content-security policy Quillbox serves with its page document, so that the page
// tests in Chromium serve the very same header.
#include <cstdio>

#include "config/configuration.hpp"
#include "config/packed_assets.hpp"
#include "shell/page_assets.hpp"

int main() {
    const auto configuration = quillbox::config::make_configuration();
    const auto policy =
        quillbox::shell::page_content_security_policy(configuration, quillbox::config::embedded_page_assets());
    std::fputs(policy.c_str(), stdout);
    return 0;
}
