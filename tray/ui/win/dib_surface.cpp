#include "tray/ui/win/dib_surface.h"

#include <utility>

#include "tray/ui/win/gdiplus_headers.h"

namespace ks::tray {

namespace {

Gdiplus::Bitmap* wrap_bits(int32_t w, int32_t h, void* bits) {
  // GDI+ objects come from GdipAlloc, which gives null instead of throwing.
  return new Gdiplus::Bitmap(w, h, w * 4, PixelFormat32bppPARGB, static_cast<BYTE*>(bits));
}

}  // namespace

DibSurface::~DibSurface() { release_dib_surface(*this); }

void release_dib_surface(DibSurface& s) {
  delete s.bitmap;  // before the bits it lies over
  s.bitmap = nullptr;
  if (s.dc && s.previous) SelectObject(s.dc.get(), s.previous);
  s.dc.reset();
  s.dib.reset();
  s.previous = nullptr;
  s.bits = nullptr;
  s.width = s.height = 0;
}

void copy_dib_surface(const DibSurface& s, HDC target) {
  if (s.dc) BitBlt(target, 0, 0, s.width, s.height, s.dc.get(), 0, 0, SRCCOPY);
}

namespace detail {

bool create_dib_surface_with(DibSurface& s, int32_t width, int32_t height, WrapBits wrap) {
  if (s.bitmap && s.width == width && s.height == height) return true;
  release_dib_surface(s);
  if (width < 1 || height < 1) return false;

  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // top down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  win::ScopedGdi<HBITMAP> dib(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!dib || !bits) return false;
  HDC screen = GetDC(nullptr);
  win::ScopedMemoryDc dc(CreateCompatibleDC(screen));
  if (screen) ReleaseDC(nullptr, screen);
  if (!dc) return false;
  s.previous = SelectObject(dc.get(), dib.get());
  s.dc = std::move(dc);
  s.dib = std::move(dib);
  s.bits = bits;
  // Without its GDI+ bitmap the surface cannot be painted: that is a failure, never a surface
  // that looks made and crashes or stays blank at the first frame.
  Gdiplus::Bitmap* bmp = wrap(width, height, bits);
  if (!bmp || bmp->GetLastStatus() != Gdiplus::Ok) {
    delete bmp;
    release_dib_surface(s);
    return false;
  }
  s.bitmap = bmp;
  s.width = width;
  s.height = height;
  return true;
}

}  // namespace detail

bool create_dib_surface(DibSurface& s, int32_t width, int32_t height) {
  return detail::create_dib_surface_with(s, width, height, wrap_bits);
}

}  // namespace ks::tray
