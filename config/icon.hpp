#pragma once
// Quillbox's picture: a charcoal rounded square, a white diagonal cross, a blue dot at the lower right.
// Every copy of the icon (window icon, tray pixmaps, themed PNGs) is drawn by render_icon.
#include <cstdint>
#include <string>
#include <vector>

namespace quillbox::config {

// Rows top to bottom, four bytes a pixel (red, green, blue, alpha), alpha not premultiplied.
struct Icon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Any size from 1 pixel up; sizes below 1 give an empty icon.
Icon render_icon(int size);

// The same picture as a scalable SVG document, 256 units across, for the icon theme.
std::string icon_svg();

}  // namespace quillbox::config
