#pragma once
// Answers the web view's requests for Quillbox's own origin from the packed page files.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/configuration.hpp"
#include "config/packed_assets.hpp"
#include "platform/page_host.hpp"

namespace quillbox::shell {

// One trailing "/" dropped, empty means "/index.html", a path that is no key means "/index.html".
std::string resolve_asset_key(std::string_view path, const config::AssetTable& table);

// The configured policy with "script-src 'self'" and the script's hash sources added.
std::string page_content_security_policy(const config::Configuration& configuration,
                                         const config::AssetTable& table);

// Fails only when the table is broken (no page document, or a stream that won't decompress).
std::expected<platform::PageResponse, std::string> serve_page_asset(std::string_view path,
                                                          const config::Configuration& configuration,
                                                          const config::AssetTable& table);

}  // namespace quillbox::shell
