/*
 * Answers a page request by turning its path into a key of the asset table, decompressing that
 * entry and labelling it with a content type. Unknown paths fall back to the page document, so a
 * request fails only when the chosen entry is absent or its data does not decode. HTML answers
 * also carry a security policy built from the configuration and the table's script hashes.
 */
#include "shell/page_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace quillbox::shell {
namespace {

constexpr std::string_view page_key = "/index.html";

// The result points into the table's own assets, so it is good only while they stay in place; null
// means no such key.
const config::PackedAsset* find_asset(std::string_view key, const config::AssetTable& table) {
    const auto found = std::find_if(table.assets.begin(), table.assets.end(),
                                    [&](const config::PackedAsset& asset) { return asset.key == key; });
    return found == table.assets.end() ? nullptr : &*found;
}

std::string content_type_for(std::string_view key) {
    if (key.ends_with(".html")) return "text/html";
    if (key.ends_with(".js")) return "text/javascript";
    if (key.ends_with(".css")) return "text/css";
    return "application/octet-stream";
}

std::expected<std::string, std::string> decompress(const config::PackedAsset& asset) {
    std::string plain(asset.plain_size, '\0');
    // Goes in as the room available and comes back as the number of bytes written.
    std::size_t decoded_size = plain.size();
    const auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded_size,
                                                reinterpret_cast<std::uint8_t*>(plain.data()));
    // Success alone is not enough: a stream shorter than plain_size also decodes, and would leave
    // zero bytes at the end of the body. A longer one fails for want of room.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.plain_size)
        return std::unexpected("el recurso " + std::string(asset.key) + " está dañado");
    return plain;
}

}  // namespace

std::string resolve_asset_key(std::string_view path, const config::AssetTable& table) {
    if (path.ends_with('/')) path.remove_suffix(1);
    if (path.empty()) return std::string(page_key);
    // Table keys begin with "/", so "app.js" and "/app.js/" both look up "/app.js".
    const std::string key = path.starts_with('/') ? std::string(path) : std::string("/").append(path);
    return find_asset(key, table) ? key : std::string(page_key);
}

std::string page_content_security_policy(const config::Configuration& configuration,
                                         const config::AssetTable& table) {
    std::string policy = configuration.content_security_policy + "; script-src 'self'";
    // The hashes join script-src because it is the last directive; anything added after a ";"
    // before this loop would take them instead.
    for (const auto& hash : table.script_hashes) policy.append(" ").append(hash);
    return policy;
}

std::expected<platform::PageResponse, std::string> serve_page_asset(std::string_view path,
                                                          const config::Configuration& configuration,
                                                          const config::AssetTable& table) {
    platform::PageResponse response;
    response.key = resolve_asset_key(path, table);
    const auto* asset = find_asset(response.key, table);
    // The fallback key is returned without a lookup, so this is where a table with no page
    // document shows up.
    if (!asset) return std::unexpected("no hay página que servir para " + std::string(path));
    auto body = decompress(*asset);
    if (!body) return std::unexpected(body.error());
    response.body = std::move(*body);
    response.content_type = content_type_for(response.key);
    if (response.content_type == "text/html")
        response.content_security_policy = page_content_security_policy(configuration, table);
    return response;
}

}  // namespace quillbox::shell
