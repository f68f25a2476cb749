#pragma once
// Quillbox's picture as a Windows icon handle, for windows and the notification area.
#include <windows.h>

#include "config/icon.hpp"

namespace quillbox::win32 {

// Null when the system cannot make it. The caller destroys it (DestroyIcon).
inline HICON icon_handle(const config::Icon& icon) {
    if (icon.width <= 0 || icon.height <= 0) return nullptr;
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = icon.width;
    header.bV5Height = -icon.height;  // rows top to bottom, as the picture has them
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00ff0000;
    header.bV5GreenMask = 0x0000ff00;
    header.bV5BlueMask = 0x000000ff;
    header.bV5AlphaMask = 0xff000000;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HBITMAP color = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    if (color == nullptr) return nullptr;
    auto* pixels = static_cast<unsigned char*>(bits);
    for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
        pixels[i] = icon.rgba[i + 2];
        pixels[i + 1] = icon.rgba[i + 1];
        pixels[i + 2] = icon.rgba[i];
        pixels[i + 3] = icon.rgba[i + 3];
    }
    HBITMAP mask = ::CreateBitmap(icon.width, icon.height, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color;
    info.hbmMask = mask;
    HICON handle = ::CreateIconIndirect(&info);
    ::DeleteObject(color);
    ::DeleteObject(mask);
    return handle;
}

}  // namespace quillbox::win32
