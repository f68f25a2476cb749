/*
 * Checks how a request path becomes a packed file, and the content type and security policy it is
 * served with. Most tests use a small fixture table whose source files can be read back from disk;
 * the last one repeats the essential checks on the table embedded in the program. Unknown paths
 * fall back to the index page instead of failing, so the tests compare the returned key as well as
 * success.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "config/configuration.hpp"
#include "shell/page_assets.hpp"

namespace quillbox::shell::testing {
// Packed at build time from fixtures/pages by the same packer as the real pages.
const config::AssetTable& fixture_page_assets();
}  // namespace quillbox::shell::testing

namespace quillbox::shell {
namespace {

using testing::fixture_page_assets;

// These names are expected in both the fixture and the embedded table, so a page build that
// renames its files needs them changed here too.
constexpr std::string_view script_key = "/assets/index-F11qf4Qh.js";
constexpr std::string_view style_key = "/assets/index-D1-UVdTo.css";

// The key brings its own leading slash, so it is appended to the directory as it is. A file that
// cannot be opened reads as an empty string, which shows up as a body mismatch.
std::string fixture_file(std::string_view key) {
    std::ifstream in(std::string(QUILLBOX_FIXTURE_PAGES) + std::string(key), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Computes the policy's hash source with GLib from the served bytes, so the hash stored in the
// table is checked against an independent result.
std::string hash_source_of(const std::string& bytes) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
    guint8 digest[32];
    // In and out: the buffer's capacity going in, the digest's length coming back.
    gsize size = sizeof digest;
    g_checksum_get_digest(checksum, digest, &size);
    g_checksum_free(checksum);
    gchar* base64 = g_base64_encode(digest, size);
    std::string source = "'sha256-" + std::string(base64) + "'";
    // GLib allocated this text, and source already has its own copy.
    g_free(base64);
    return source;
}

TEST(PageAssets, ResolvesRequestPaths) {
    const auto& table = fixture_page_assets();
    struct Case {
        std::string_view path, key;
    };
    // A missing leading slash is added and one trailing slash dropped before the lookup. For
    // "/assets/index-F11qf4Qh.js//" that leaves a slash at the end, no key matches, and the index
    // page is the answer. Dot segments are not resolved either: "/../index.html" is just another
    // unknown path.
    const Case cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index.html/", "/index.html"},
        {"index.html", "/index.html"},
        {"/assets/index-F11qf4Qh.js", script_key},
        {"/assets/index-F11qf4Qh.js/", script_key},
        {"assets/index-D1-UVdTo.css", style_key},
        {"/assets/index-D1-UVdTo.css", style_key},
        {"/assets/index-F11qf4Qh.js//", "/index.html"},  // only one slash is dropped
        {"//", "/index.html"},
        {"/assets/INDEX-F11qf4Qh.js", "/index.html"},  // keys compare exactly
        {"/assets/", "/index.html"},
        {"/favicon.ico", "/index.html"},
        {"/quick", "/index.html"},
        {"/../index.html", "/index.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(resolve_asset_key(c.path, table), c.key);
    }
}

TEST(PageAssets, PackedFilesComeBackByteForByte) {
    const auto configuration = config::make_configuration();
    for (std::string_view key : {std::string_view("/index.html"), script_key, style_key}) {
        SCOPED_TRACE(key);
        const auto response = serve_page_asset(key, configuration, fixture_page_assets());
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->key, key);
        EXPECT_EQ(response->body, fixture_file(key));
    }
}

TEST(PageAssets, ContentTypesAndPolicyOnlyOnThePage) {
    const auto configuration = config::make_configuration();
    const auto& table = fixture_page_assets();
    // Spelled out in full, so a change to the configured policy or to the fixture script has to be
    // repeated here.
    const std::string page_policy =
        "default-src 'self'; style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
        "font-src https://fonts.gstatic.com; img-src 'self' data:; connect-src 'self'; "
        "script-src 'self' 'sha256-L1EfvNGRZjgFpGFsVjTo7J0vxC8Ri8hgx5ujEZ/CnEs='";
    struct Case {
        std::string_view path, key, content_type;
        bool has_policy;
    };
    const Case cases[] = {
        {"/", "/index.html", "text/html", true},
        {"/index.html", "/index.html", "text/html", true},
        {"/no/such/file", "/index.html", "text/html", true},
        {script_key, script_key, "text/javascript", false},
        {style_key, style_key, "text/css", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto response = serve_page_asset(c.path, configuration, table);
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->key, c.key);
        EXPECT_EQ(response->content_type, c.content_type);
        if (c.has_policy) {
            EXPECT_EQ(response->content_security_policy, page_policy);
        } else {
            // The policy must be absent for scripts and styles, not merely empty.
            EXPECT_FALSE(response->content_security_policy);
        }
    }
}

TEST(PageAssets, BrokenTableFailsWithAMessage) {
    const auto configuration = config::make_configuration();
    const unsigned char garbage[] = {0xFF, 0x00, 0x13, 0x37};
    // The bytes are not valid packed data, so the lookup succeeds and unpacking has to fail. The
    // error must name the key so the bad entry can be found.
    const config::PackedAsset broken[] = {{"/index.html", garbage, 10}};
    const auto response = serve_page_asset("/", configuration, config::AssetTable{broken, {}});
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().find("/index.html"), std::string::npos);

    const auto& fixture = fixture_page_assets();
    // Dropping the first entry takes away the index page, leaving the fallback with nothing to
    // serve. This relies on that page being first in the fixture table.
    const auto no_page = serve_page_asset("/", configuration, config::AssetTable{fixture.assets.subspan(1), {}});
    EXPECT_FALSE(no_page);
}

TEST(PageAssets, EmbeddedPagesAreCompleteAndTheHashMatchesTheScript) {
    const auto configuration = config::make_configuration();
    const auto& table = config::embedded_page_assets();
    ASSERT_EQ(table.assets.size(), 3u);
    for (std::string_view key : {std::string_view("/index.html"), script_key, style_key}) {
        SCOPED_TRACE(key);
        const auto response = serve_page_asset(key, configuration, table);
        ASSERT_TRUE(response) << response.error();
        // Catches a missing script or style, which would otherwise pass as a successful response
        // carrying the index page.
        EXPECT_EQ(response->key, key);
        EXPECT_FALSE(response->body.empty());
    }
    const auto page = serve_page_asset("/", configuration, table);
    ASSERT_TRUE(page);
    // The page must refer to the packed names, or a browser would request paths that fall back to
    // HTML.
    EXPECT_NE(page->body.find(script_key), std::string::npos);
    EXPECT_NE(page->body.find(style_key), std::string::npos);

    const auto script = serve_page_asset(script_key, configuration, table);
    ASSERT_TRUE(script);
    ASSERT_EQ(table.script_hashes.size(), 1u);
    EXPECT_EQ(table.script_hashes[0], hash_source_of(script->body));
    // 53 characters: an opening quote, the 7 of "sha256-", 44 of base64 for 32 bytes, and a
    // closing quote.
    EXPECT_EQ(table.script_hashes[0].size(), 53u);
    EXPECT_EQ(page->content_security_policy,
              configuration.content_security_policy + "; script-src 'self' " + std::string(table.script_hashes[0]));
}

}  // namespace
}  // namespace quillbox::shell
