// Build-time helper: writes Quillbox's icon as PNG files for the hicolor icon theme.
//
//   quillbox_icon_png DIR NAME SIZE...
//
// writes DIR/<SIZE>x<SIZE>/apps/NAME.png for each size, drawn by the same code as the window icon,
// and DIR/scalable/apps/NAME.svg, the same picture as vectors.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "config/icon.hpp"

namespace {

// Saves one PNG per requested size, then a single SVG, under the theme root. main checks, renders
// and saves each size before looking at the next, so files already written stay when a later size
// is rejected or fails, and the SVG comes only after all the PNGs. write_png wraps the icon's
// pixels without copying them, so the icon must outlive the save; it prints its own error, and
// main just turns false into exit code 1.
bool write_png(const quillbox::config::Icon& icon, const std::string& path) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                 icon.height, icon.width * 4, nullptr, nullptr);
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::cerr << "quillbox_icon_png: " << path << ": " << (error ? error->message : "error") << "\n";
        if (error) g_error_free(error);
    }
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "uso: quillbox_icon_png DIR NOMBRE TAMAÑO...\n";
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const std::string name = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string text = argv[i];
        int size = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
        if (error != std::errc{} || end != text.data() + text.size() || size < 1 || size > 1024) {
            std::cerr << "quillbox_icon_png: tamaño no válido: " << text << "\n";
            return 2;
        }
        const auto folder = root / (text + "x" + text) / "apps";
        std::error_code ignored;
        // With an error code passed in, a failure here doesn't throw. A folder that couldn't be
        // made shows up as a failed save just below, reported with its path.
        std::filesystem::create_directories(folder, ignored);
        if (!write_png(quillbox::config::render_icon(size), (folder / (name + ".png")).string())) return 1;
    }
    const auto scalable = root / "scalable" / "apps";
    std::error_code ignored;
    std::filesystem::create_directories(scalable, ignored);
    const auto svg_path = scalable / (name + ".svg");
    std::ofstream svg(svg_path, std::ios::binary | std::ios::trunc);
    svg << quillbox::config::icon_svg();
    // The stream state is tested once, after closing, which covers a failed open, write or final
    // flush alike.
    svg.close();
    if (!svg) {
        std::cerr << "quillbox_icon_png: " << svg_path.string() << ": no se pudo escribir\n";
        return 1;
    }
    return 0;
}
