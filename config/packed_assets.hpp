#pragma once
// The page files as the build packed them: one Brotli stream per file, keyed by request path,
// and the policy hash sources of the module script. The table itself is generated at build time.
#include <cstddef>
#include <span>
#include <string_view>

namespace quillbox::config {

struct PackedAsset {
    std::string_view key;                  // request path with its leading slash, "/index.html"
    std::span<const unsigned char> brotli;  // the whole file as one Brotli stream
    std::size_t plain_size;                // bytes after decompression
};

struct AssetTable {
    std::span<const PackedAsset> assets;
    // "'sha256-…'" hash sources of the module script, for the page's script-src.
    std::span<const std::string_view> script_hashes;
};

// Quillbox's own pages (library quillbox_assets).
const AssetTable& embedded_page_assets();

}  // namespace quillbox::config
