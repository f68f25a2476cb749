/*
 * Produces one picture in two forms, as pixels and as SVG text, from shared constants in unit
 * coordinates. render_icon asks the inside_ functions about many sample points per pixel and
 * averages the answers, while icon_svg multiplies the same constants by 256. Changing a constant
 * therefore alters both forms, but a new shape or another stacking order has to be written into
 * each.
 */
#include "config/icon.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quillbox::config {
namespace {

struct Rgb {
    double r, g, b;
};

constexpr Rgb charcoal{0x1D, 0x1D, 0x1F};
constexpr Rgb white{0xFF, 0xFF, 0xFF};
constexpr Rgb blue{0x00, 0x85, 0xFF};

// The picture in unit coordinates (0..1 across the icon), so every size is the same drawing.
constexpr double corner_radius = 0.22;
// Both strokes run between these two values on each axis. With the half width added, the cross
// spans 0.21 to 0.67, which leaves it clear of the dot, whose edge begins at 0.80 - 0.11 = 0.69.
constexpr double cross_low = 0.28;
constexpr double cross_high = 0.60;
constexpr double cross_half_width = 0.07;
constexpr double dot_centre = 0.80;
constexpr double dot_radius = 0.11;

// Clamping finds the nearest point of the inner square from 0.22 to 0.78, and the sample is inside
// when that point is within the radius. At (0.01, 0.5) the squared distance is 0.0441, under
// 0.0484; at (0.01, 0.01) it is 0.0882, so the corner is cut.
bool inside_rounded_square(double x, double y) {
    const double cx = std::clamp(x, corner_radius, 1.0 - corner_radius);
    const double cy = std::clamp(y, corner_radius, 1.0 - corner_radius);
    const double dx = x - cx;
    const double dy = y - cy;
    return dx * dx + dy * dy <= corner_radius * corner_radius;
}

double distance_to_segment(double x, double y, double x0, double y0, double x1, double y1) {
    const double vx = x1 - x0;
    const double vy = y1 - y0;
    // t is the position of the nearest point along the segment; clamping it to the ends is what
    // rounds the caps. The two ends must differ, or this divides by zero.
    const double t = std::clamp(((x - x0) * vx + (y - y0) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
    const double dx = x - (x0 + t * vx);
    const double dy = y - (y0 + t * vy);
    return std::sqrt(dx * dx + dy * dy);
}

bool inside_cross(double x, double y) {
    return distance_to_segment(x, y, cross_low, cross_low, cross_high, cross_high) <= cross_half_width ||
           distance_to_segment(x, y, cross_low, cross_high, cross_high, cross_low) <= cross_half_width;
}

bool inside_dot(double x, double y) {
    const double dx = x - dot_centre;
    const double dy = y - dot_centre;
    return dx * dx + dy * dy <= dot_radius * dot_radius;
}

std::uint8_t to_byte(double value) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 255.0)));
}

}  // namespace

Icon render_icon(int size) {
    Icon icon;
    if (size < 1) return icon;
    icon.width = size;
    icon.height = size;
    icon.rgba.resize(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);

    // Supersampling gives the anti-aliased edges; colour is summed weighted by coverage and divided
    // back out, so edge pixels keep their exact colour and only their alpha drops.
    constexpr int samples = 8;
    // Sample spacing in unit coordinates. At size 16 it is 1/128, and the added 0.5 below puts
    // each sample in the middle of its cell, the first at 0.5/128.
    const double step = 1.0 / (samples * size);
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            Rgb sum{0, 0, 0};
            int covered = 0;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    const double x = (px * samples + sx + 0.5) * step;
                    const double y = (py * samples + sy + 0.5) * step;
                    if (!inside_rounded_square(x, y)) continue;
                    // The order of the tests is the stacking order, dot over cross over ground,
                    // and matches the order of the elements in icon_svg.
                    const Rgb& c = inside_dot(x, y) ? blue : inside_cross(x, y) ? white : charcoal;
                    sum.r += c.r;
                    sum.g += c.g;
                    sum.b += c.b;
                    ++covered;
                }
            }
            auto* pixel = &icon.rgba[(static_cast<std::size_t>(py) * size + px) * 4];
            // Leaving early also avoids dividing by zero below.
            if (covered == 0) continue;  // fully transparent, colour channels zero
            pixel[0] = to_byte(sum.r / covered);
            pixel[1] = to_byte(sum.g / covered);
            pixel[2] = to_byte(sum.b / covered);
            // Alpha is the covered share of the 64 samples: 32 of them give 127.5, which rounds to
            // 128.
            pixel[3] = to_byte(255.0 * covered / (samples * samples));
        }
    }
    return icon;
}

std::string icon_svg() {
    constexpr double size = 256;
    const auto hex = [](const Rgb& c) {
        char text[8];
        // Eight bytes hold exactly "#", six digits and the closing NUL, so a channel must not
        // exceed 255.
        std::snprintf(text, sizeof text, "#%02X%02X%02X", static_cast<unsigned>(c.r), static_cast<unsigned>(c.g),
                      static_cast<unsigned>(c.b));
        return std::string(text);
    };
    const auto n = [](double unit) {
        char text[32];
        // %g drops trailing zeros and keeps six significant digits: 0.22 * 256 prints as 56.32.
        std::snprintf(text, sizeof text, "%g", unit * size);
        return std::string(text);
    };
    // The cross's strokes end in round caps: render_icon measures distance to a segment.
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n"
           "  <rect width=\"256\" height=\"256\" rx=\"" + n(corner_radius) + "\" fill=\"" + hex(charcoal) + "\"/>\n"
           "  <path d=\"M" + n(cross_low) + " " + n(cross_low) + "L" + n(cross_high) + " " + n(cross_high) +
           "M" + n(cross_low) + " " + n(cross_high) + "L" + n(cross_high) + " " + n(cross_low) +
           "\" stroke=\"" + hex(white) + "\" stroke-width=\"" + n(2 * cross_half_width) +
           "\" stroke-linecap=\"round\" fill=\"none\"/>\n"
           "  <circle cx=\"" + n(dot_centre) + "\" cy=\"" + n(dot_centre) + "\" r=\"" + n(dot_radius) + "\" fill=\"" +
           hex(blue) + "\"/>\n"
           "</svg>\n";
}

}  // namespace quillbox::config
