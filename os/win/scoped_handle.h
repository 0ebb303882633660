// Owners for the Win32 handles and GDI objects the programs open: each is closed once, when its
// owner leaves scope, so an early return or a failed step in between leaks nothing.
#pragma once

#include <windows.h>

namespace ks::win {

template <typename H, typename Traits>
class Scoped {
public:
  Scoped() = default;
  explicit Scoped(H h) : h_(h) {}
  ~Scoped() { reset(); }
  Scoped(Scoped&& o) noexcept : h_(o.release()) {}
  Scoped& operator=(Scoped&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

  H get() const { return h_; }
  explicit operator bool() const { return Traits::valid(h_); }
  // Gives the handle up without closing it.
  H release() {
    H h = h_;
    h_ = Traits::empty();
    return h;
  }
  // Closes what is held (if anything) and holds `h` instead.
  void reset(H h = Traits::empty()) {
    if (Traits::valid(h_)) Traits::close(h_);
    h_ = h;
  }

private:
  H h_ = Traits::empty();
};

struct KernelHandleTraits {  // CreateFileW's failure is INVALID_HANDLE_VALUE, most others' null
  static HANDLE empty() { return nullptr; }
  static bool valid(HANDLE h) { return h && h != INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { CloseHandle(h); }
};
struct FindHandleTraits {
  static HANDLE empty() { return INVALID_HANDLE_VALUE; }
  static bool valid(HANDLE h) { return h && h != INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { FindClose(h); }
};
template <typename T>
struct GdiObjectTraits {  // HBITMAP, HFONT, HBRUSH, HPEN, HRGN
  static T empty() { return nullptr; }
  static bool valid(T h) { return h != nullptr; }
  static void close(T h) { DeleteObject(h); }
};
struct MemoryDcTraits {  // CreateCompatibleDC's
  static HDC empty() { return nullptr; }
  static bool valid(HDC h) { return h != nullptr; }
  static void close(HDC h) { DeleteDC(h); }
};
struct IconTraits {  // CreateIconIndirect's and LoadImageW's without LR_SHARED
  static HICON empty() { return nullptr; }
  static bool valid(HICON h) { return h != nullptr; }
  static void close(HICON h) { DestroyIcon(h); }
};

using ScopedHandle = Scoped<HANDLE, KernelHandleTraits>;
using ScopedFind = Scoped<HANDLE, FindHandleTraits>;
template <typename T>
using ScopedGdi = Scoped<T, GdiObjectTraits<T>>;
using ScopedMemoryDc = Scoped<HDC, MemoryDcTraits>;
using ScopedIcon = Scoped<HICON, IconTraits>;

// An object selected into a device context for a scope; the one it replaced is put back after.
class SelectedObject {
public:
  SelectedObject(HDC dc, HGDIOBJ obj) : dc_(dc), old_(dc && obj ? SelectObject(dc, obj) : nullptr) {}
  ~SelectedObject() {
    if (old_) SelectObject(dc_, old_);
  }
  SelectedObject(const SelectedObject&) = delete;
  SelectedObject& operator=(const SelectedObject&) = delete;

private:
  HDC dc_;
  HGDIOBJ old_;
};

}  // namespace ks::win
