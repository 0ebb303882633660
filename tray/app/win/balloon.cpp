/*
 * Fills the icon's balloon title and text from UTF-8, each cut to fit its fixed array, and hands
 * the data to the notify call.
 */
#include "tray/app/win/balloon.h"

#include <cstring>

#include "tray/services/text_utils.h"

namespace ks::tray {
namespace {

template <size_t N>
void copy_cut(wchar_t (&field)[N], const std::string& utf8) {
  const std::u16string w = from_utf8(utf8);
  // One slot is kept for the terminating zero: a title of 80 UTF-16 units in szInfoTitle's 64
  // slots is cut to 63.
  size_t n = w.size() < N - 1 ? w.size() : N - 1;
  // Never half of a surrogate pair at the cut.
  if (n > 0 && n < w.size() && w[n - 1] >= 0xD800 && w[n - 1] <= 0xDBFF) --n;
  std::memcpy(field, w.data(), n * sizeof(wchar_t));
  field[n] = 0;
}

}  // namespace

bool show_balloon(NOTIFYICONDATAW& icon, const std::string& title, const std::string& text,
                  NotifyIconFn notify) {
  icon.uFlags = NIF_INFO;
  copy_cut(icon.szInfoTitle, title);
  copy_cut(icon.szInfo, text);
  icon.dwInfoFlags = NIIF_WARNING;
  const bool shown = notify(NIM_MODIFY, &icon) != FALSE;
  icon.szInfo[0] = 0;
  return shown;
}

}  // namespace ks::tray
