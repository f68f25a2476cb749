#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/configuration.hpp"
#include "config/icon.hpp"

namespace quillbox::config {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

Pixel pixel(const Icon& icon, int x, int y) {
    const auto* p = &icon.rgba[(static_cast<std::size_t>(y) * icon.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

constexpr Pixel charcoal{0x1D, 0x1D, 0x1F, 0xFF};
constexpr Pixel white{0xFF, 0xFF, 0xFF, 0xFF};
constexpr Pixel blue{0x00, 0x85, 0xFF, 0xFF};
constexpr Pixel clear{0, 0, 0, 0};

TEST(Icon, DefaultWindowIconIs16By16Rgba) {
    const auto icon = make_configuration().default_window_icon;
    EXPECT_EQ(icon.width, 16);
    EXPECT_EQ(icon.height, 16);
    EXPECT_EQ(icon.rgba.size(), 1024u);
    EXPECT_EQ(icon.rgba, render_icon(16).rgba);
}

TEST(Icon, PictureAt16Pixels) {
    const auto icon = render_icon(16);
    for (auto [x, y] : {std::pair{0, 0}, {15, 0}, {0, 15}, {15, 15}}) EXPECT_EQ(pixel(icon, x, y), clear);
    EXPECT_EQ(pixel(icon, 8, 0), charcoal);   // top edge
    EXPECT_EQ(pixel(icon, 0, 8), charcoal);   // left edge
    EXPECT_EQ(pixel(icon, 2, 13), charcoal);  // lower left, away from the cross
    EXPECT_EQ(pixel(icon, 7, 7), white);      // where the two strokes of the cross meet
    EXPECT_EQ(pixel(icon, 8, 8), white);
    EXPECT_EQ(pixel(icon, 5, 8), white);      // the other stroke
    EXPECT_EQ(pixel(icon, 8, 5), white);
    EXPECT_EQ(pixel(icon, 12, 12), blue);     // the dot, lower right
    EXPECT_EQ(pixel(icon, 13, 13), blue);
}

TEST(Icon, CornersFadeWithStraightAlpha) {
    // A partly covered corner pixel keeps the full charcoal colour: alpha is not premultiplied.
    const auto icon = render_icon(16);
    int partial = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const auto p = pixel(icon, x, y);
            if (p[3] == 0 || p[3] == 255) continue;
            ++partial;
            EXPECT_EQ((Pixel{p[0], p[1], p[2], 255}), charcoal) << x << "," << y;
        }
    }
    EXPECT_GT(partial, 4);  // anti-aliased, so each corner has some
}

TEST(Icon, SamePictureAtEverySize) {
    for (int size : {16, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        const auto icon = render_icon(size);
        ASSERT_EQ(icon.rgba.size(), static_cast<std::size_t>(size * size * 4));
        EXPECT_EQ(pixel(icon, 0, 0), clear);
        EXPECT_EQ(pixel(icon, size - 1, size - 1), clear);
        EXPECT_EQ(pixel(icon, size / 2, 0), charcoal);
        EXPECT_EQ(pixel(icon, size * 7 / 16, size * 7 / 16), white);
        EXPECT_EQ(pixel(icon, size * 13 / 16, size * 13 / 16), blue);
    }
    EXPECT_EQ(pixel(render_icon(64), 43, 43), charcoal);  // the dot stands apart from the cross
    EXPECT_TRUE(render_icon(0).rgba.empty());
}

// The themed SVG must show what the PNGs show: rasterised, it matches render_icon but for
// anti-aliasing at the edges.
TEST(Icon, SvgDrawsTheSamePicture) {
    constexpr int size = 64;
    const std::string svg = icon_svg();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
    ASSERT_NE(loader, nullptr) << "no SVG loader for gdk-pixbuf";
    gdk_pixbuf_loader_set_size(loader, size, size);
    GError* error = nullptr;
    const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(), &error) &&
                      gdk_pixbuf_loader_close(loader, &error);
    ASSERT_TRUE(read) << (error ? error->message : "?") << "\n" << svg;
    GdkPixbuf* drawn = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_EQ(gdk_pixbuf_get_width(drawn), size);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(drawn));
    const auto expected = render_icon(size);
    const guchar* pixels = gdk_pixbuf_get_pixels(drawn);
    const int stride = gdk_pixbuf_get_rowstride(drawn);
    int far_off = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const guchar* got = pixels + y * stride + x * 4;
            const Pixel want = pixel(expected, x, y);
            // Compared premultiplied, so a transparent pixel's colour does not count.
            for (int c = 0; c < 4; ++c) {
                const int a = c == 3 ? got[c] : got[c] * got[3] / 255;
                const int b = c == 3 ? want[c] : want[c] * want[3] / 255;
                if (std::abs(a - b) > 64) {
                    ++far_off;
                    break;
                }
            }
        }
    }
    EXPECT_LE(far_off, size * size / 200) << svg;
    g_object_unref(loader);
}

}  // namespace
}  // namespace quillbox::config
