// Build-time helper: writes Quillbox's icon as a Windows icon file whose images are PNGs.
//
//   quillbox_icon_ico FILE SIZE...
//
// Each size (1 to 256) becomes one image, drawn by the same code as every other copy of the icon.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "config/icon.hpp"

namespace {

// Builds the whole icon file in memory and writes it in one go at the end, so a bad size or a
// failed PNG encoding leaves the output path untouched. main checks every size first, then
// png_bytes encodes each rendered picture; an empty result means failure and stops the run. put
// then lays down the header and one directory entry per image, and the PNGs follow in the same
// order, which the offsets in the entries depend on.
std::vector<char> png_bytes(const quillbox::config::Icon& icon) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                 icon.height, icon.width * 4, nullptr, nullptr);
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::cerr << "quillbox_icon_ico: " << (error ? error->message : "error") << "\n";
        if (error) g_error_free(error);
        return {};
    }
    std::vector<char> bytes(buffer, buffer + size);
    g_free(buffer);
    return bytes;
}

// Little-endian, as the icon format stores every number.
void put(std::string& out, std::uint32_t value, int bytes) {
    // Lowest byte first: put(out, 38, 4) appends 38, 0, 0, 0. Bits above the requested byte count
    // are dropped.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "uso: quillbox_icon_ico ARCHIVO TAMAÑO...\n";
        return 2;
    }
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) {
        const std::string text = argv[i];
        int size = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
        // from_chars stops at the first character that can't belong to the number, so the end
        // check is what rejects text such as "32px".
        if (error != std::errc{} || end != text.data() + text.size() || size < 1 || size > 256) {
            std::cerr << "quillbox_icon_ico: tamaño no válido: " << text << "\n";
            return 2;
        }
        sizes.push_back(size);
    }
    std::vector<std::vector<char>> images;
    for (const int size : sizes) {
        images.push_back(png_bytes(quillbox::config::render_icon(size)));
        if (images.back().empty()) return 1;
    }

    std::string out;
    put(out, 0, 2);  // reserved
    put(out, 1, 2);  // an icon, not a cursor
    put(out, static_cast<std::uint32_t>(images.size()), 2);
    // Image data starts after the 6-byte header and a 16-byte entry per image. With two images the
    // first offset is 38; if that PNG takes 500 bytes, the second is 538.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const auto side = static_cast<std::uint32_t>(sizes[i] == 256 ? 0 : sizes[i]);  // 0 means 256
        put(out, side, 1);
        put(out, side, 1);
        put(out, 0, 1);   // no palette
        put(out, 0, 1);   // reserved
        put(out, 1, 2);   // planes
        put(out, 32, 2);  // bits per pixel
        put(out, static_cast<std::uint32_t>(images[i].size()), 4);
        put(out, offset, 4);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const auto& image : images) out.append(image.data(), image.size());

    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    // Closing flushes what is still buffered, so the check below also catches a write that fails
    // this late.
    file.close();
    if (!file) {
        std::cerr << "quillbox_icon_ico: no se pudo escribir " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
