// The real Kestrune.exe in a virtual X display with a Wine desktop (so the notification area has
// a host), beside the real plug-in side: one instance, the icon added and following the state,
// the dashboard shown, captured and scrolled, the WING switched off through its confirmation (the
// real loader stops its module) and on again (it starts again), and an address typed into the
// address dialog that ends up in the console's settings file. This program plays the user: it
// clicks at the centres of the regions the same painters give for the same state, and reads the
// files and logs the clicks led to.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include "tray/ui/win/gdiplus_headers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "shared/names.h"
#include "shared/status_block.h"
#include "tray/app/tests/desktop/desktop_helpers.h"
#include "tray/app/tests/desktop/plugin_side.h"
#include "tray/app/tests/desktop/setup_page_probe.h"
#include "tray/app/tests/desktop/window_capture.h"
#include "tray/app/win/live_bindings.h"
#include "tray/services/install_paths.h"
#include "tray/services/tray_log.h"
#include "tray/ui/command_ids.h"
#include "tray/ui/dialogs.h"
#include "tray/ui/win/gdiplus_canvas.h"

namespace ks::tray {
namespace {

namespace fs = std::filesystem;

using testing::click;
using testing::eventually;
using testing::Process;
using testing::read_text;
using testing::visible_dashboard;
using testing::wide;

std::string win(const char* unix_path) { return testing::win_path(unix_path); }

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
    ++n;
  return n;
}

size_t capture(HWND hwnd, const fs::path& png, std::vector<uint32_t>* pixels = nullptr) {
  return testing::capture_window(hwnd, png.wstring(), pixels);
}

// The card of a dialog (`modal` 10 and above, `pending` its console) as the painters place it at
// the window's client size.
ConfirmLayout dialog_card(TrayProgram& p, HWND dash, int32_t modal, int32_t pending) {
  JsonValue model;
  RECT rc;
  if (!p.page_model(model) || !GetClientRect(dash, &rc)) return {};
  const float W = static_cast<float>(rc.right), H = static_cast<float>(rc.bottom);
  Gdiplus::Bitmap scratch(rc.right, rc.bottom, PixelFormat32bppARGB);
  Gdiplus::Graphics g(&scratch);
  GdiplusCanvas canvas(g);
  PaintContext pc;
  if (modal != kModalAddress)
    return paint_confirm_dialog(canvas, pc, model, {modal, pending, true}, W, H);
  AddressInputs ai;
  ai.console = pending;
  ai.edit_exists = true;
  return paint_address_dialog(canvas, pc, model, ai, W, H).card;
}

// "" when the capture (w x h words 0x..RRGGBB, a design unit a pixel) shows the dialog card: its
// inside, left of anything written on it, in the card's colour, and the page's margin beside it
// darker than the page's background under the dialog's shade. Otherwise what it shows instead.
std::string dialog_mismatch(const std::vector<uint32_t>& pixels, int w, int h,
                            const ConfirmLayout& card) {
  if (!card.drawn) return "the painters drew no card";
  const int y = static_cast<int>(card.y + card.h / 2), x = static_cast<int>(card.x + 8);
  if (pixels.size() != size_t(w) * size_t(h) || x >= w || y >= h) return "no capture of the card";
  const uint32_t inside = pixels[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF;
  const uint32_t margin = pixels[size_t(y) * size_t(w) + 2] & 0xFFFFFF;
  std::string why;
  char line[96];
  for (int shift : {0, 8, 16}) {
    const int got = int((inside >> shift) & 0xFF), want = int((pal::surface2 >> shift) & 0xFF);
    if (std::abs(got - want) > 4) {
      std::snprintf(line, sizeof line, "the card's inside is %06X, not %06X; ", unsigned(inside),
                    unsigned(pal::surface2 & 0xFFFFFF));
      why += line;
      break;
    }
  }
  for (int shift : {0, 8, 16})
    if (int((margin >> shift) & 0xFF) > int((pal::background >> shift) & 0xFF) - 3) {
      std::snprintf(line, sizeof line, "the margin is %06X, not shaded; ", unsigned(margin));
      why += line;
      break;
    }
  return why;
}

// Captures the dashboard into `png` until it shows the dialog card; "" when it did in time.
std::string capture_dialog(HWND dash, const ConfirmLayout& card, const fs::path& png) {
  std::string why = "nothing was captured";
  eventually(
      [&] {
        RECT rc;
        std::vector<uint32_t> pixels;
        if (!GetClientRect(dash, &rc) || capture(dash, png, &pixels) <= 8) return false;
        why = dialog_mismatch(pixels, rc.right, rc.bottom, card);
        return why.empty();
      },
      8000);
  return why;
}

int client_height(HWND dash) {
  RECT rc{};
  GetClientRect(dash, &rc);
  return rc.bottom;
}

// The regions the painters give for the state of this moment at the window's client size; the
// dialog's when one is open.
std::vector<HitRegion> regions_now(TrayProgram& p, HWND dash, int32_t modal, int32_t pending,
                                   bool wing_panel = false) {
  JsonValue model;
  if (!p.page_model(model)) return {};
  return testing::setup_page_regions(dash, model, modal, pending, wing_panel);
}

TEST(TrayWindow, TheResidentProgramAsAUserMeetsItBesideThePluginSide) {
  testing::PluginSide plugin;
  std::string why;
  ASSERT_TRUE(plugin.install(why)) << why;
  const std::string win64_ = plugin.win64();
  const fs::path out = fs::path(win(KS_RESULTS_DIR)) / "tray-window";
  fs::create_directories(out);
  const testing::TrayLogSince log_since;

  // First start, without its dashboard: the icon is added (the desktop hosts a tray).
  Process first;
  ASSERT_TRUE(first.start(win(KS_KESTRUNE_EXE), "--tray"));
  ASSERT_TRUE(eventually([] { return FindWindowW(L"KestruneTray", nullptr) != nullptr; }, 20000));
  ASSERT_TRUE(
      eventually([&] { return log_since().find("startup: ") != std::string::npos; }, 10000));
  EXPECT_NE(log_since().find("NIM_ADD=1"), std::string::npos) << log_since();
  EXPECT_EQ(visible_dashboard(), nullptr);

  // A second start shows the first one's dashboard and ends.
  Process second;
  ASSERT_TRUE(second.start(win(KS_KESTRUNE_EXE), "--tray C:\\--install\\--remove.png"));
  EXPECT_EQ(second.wait(15000), 0);
  ASSERT_TRUE(eventually([] { return visible_dashboard() != nullptr; }, 10000));
  HWND dash = visible_dashboard();
  EXPECT_EQ(first.wait(0), -1) << "the first copy still runs";
  EXPECT_TRUE(fs::exists(win64_ + "\\Kestrune.dll")) << "no option inside a path acted";

  // LV1 starts, its loader starts the WING module and the module links with the desk: the icon
  // turns to linked.
  ASSERT_TRUE(plugin.start(why)) << why;
  ASSERT_TRUE(eventually([&] { return count(plugin.module_log(), " loaded from ") == 1; }, 30000))
      << plugin.module_log();
  auto linked = [&] {
    const std::string l = log_since();
    for (size_t at = l.find(" -> 1"); at != std::string::npos; at = l.find(" -> 1", at + 1))
      if (at + 5 == l.size() || l[at + 5] == '\r' || l[at + 5] == '\n') return true;
    return false;
  };
  EXPECT_TRUE(eventually(linked, 30000)) << log_since();

  TrayProgram mine;  // reads the same machine the program reads
  mine.paths.locate_install();
  ASSERT_TRUE(mine.paths.state().installed);
  auto model_now = [&mine](JsonValue& m) {
    mine.sources->poll_tick();  // the facts the program's own poll reads, as of now
    return mine.page_model(m);
  };
  // The window shows the linked state's page.
  EXPECT_EQ(testing::capture_setup_page(dash, model_now, (out / "dashboard.png").wstring()), "");

  // The WING's switch while LV1 runs asks first; confirming writes state.cfg.
  auto regions = regions_now(mine, dash, 0, -1);
  ASSERT_TRUE(click(dash, regions, 400)) << "no enabled WING switch on the page";
  EXPECT_EQ(
      capture_dialog(dash, dialog_card(mine, dash, kModalConfirmOff, 0), out / "confirm-off.png"),
      "");
  EXPECT_NE(read_text(win64_ + "\\state.cfg").find("wing=on"), std::string::npos)
      << "nothing changes before the confirm";
  ASSERT_TRUE(click(dash, regions_now(mine, dash, kModalConfirmOff, 0), 463));
  EXPECT_TRUE(eventually(
      [&] { return read_text(win64_ + "\\state.cfg").find("wing=off") != std::string::npos; },
      5000))
      << read_text(win64_ + "\\state.cfg");
  // The loader heard the modules event and stopped the module.
  EXPECT_TRUE(eventually([&] { return count(plugin.module_log(), " switched off") == 1; }, 15000))
      << plugin.module_log();

  // Switching it on again needs no confirmation.
  mine.sources->poll_tick();
  ASSERT_TRUE(click(dash, regions_now(mine, dash, 0, -1), 400));
  EXPECT_TRUE(eventually(
      [&] { return read_text(win64_ + "\\state.cfg").find("wing=on") != std::string::npos; }, 5000))
      << read_text(win64_ + "\\state.cfg");
  EXPECT_TRUE(eventually([&] { return count(plugin.module_log(), " loaded from ") == 2; }, 15000))
      << plugin.module_log();
  // The card's rows follow the module's link: it is up again, and the program has seen it (one
  // of its 1 s poll ticks: the window shows it) before the regions are taken from this state.
  ASSERT_TRUE(eventually(
      [&] {
        const StatusSnapshot s = mine.link.read_status_snapshot("");
        return s.present && s.lv1_loaded && s.desk_answering;
      },
      15000));
  EXPECT_EQ(testing::capture_setup_page(dash, model_now, (out / "on-again.png").wstring()), "");

  // The address dialog: its edit box takes a typed address; Enter saves it without zeros.
  mine.sources->poll_tick();
  const int closed_height = client_height(dash);
  ASSERT_TRUE(click(dash, regions_now(mine, dash, 0, -1), 410))
      << "no details button on the WING card";
  // The details make the page taller, and the window grows to them.
  ASSERT_TRUE(eventually([&] { return client_height(dash) > closed_height; }, 5000))
      << "the WING's details did not open";
  ASSERT_TRUE(click(dash, regions_now(mine, dash, 0, -1, true), 500))
      << "no address button in the WING's details";
  HWND edit = nullptr;
  ASSERT_TRUE(eventually(
      [&] { return (edit = FindWindowExW(dash, nullptr, L"EDIT", nullptr)) != nullptr; }, 5000));
  SendMessageW(edit, EM_SETSEL, 0, -1);
  const std::wstring typed = L"192.168.001.020";
  for (wchar_t c : typed) PostMessageW(edit, WM_CHAR, c, 0);
  EXPECT_TRUE(eventually(
      [&] {
        wchar_t text[64] = {};
        SendMessageW(edit, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(text));  // not a caption
        return typed == text;
      },
      5000));
  EXPECT_EQ(capture_dialog(dash, dialog_card(mine, dash, kModalAddress, 0), out / "address.png"),
            "");
  PostMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
  PostMessageW(edit, WM_CHAR, L'\r', 0);
  EXPECT_TRUE(eventually(
      [&] { return read_text(win64_ + "\\wing.cfg").find("ip=192.168.1.20") != std::string::npos; },
      5000))
      << read_text(win64_ + "\\wing.cfg");
  EXPECT_TRUE(
      eventually([&] { return FindWindowExW(dash, nullptr, L"EDIT", nullptr) == nullptr; }, 5000));

  // Scrolling: the WING's details make the page taller than the desktop's work area, so the
  // window stops at the work area, a scroll thumb shows at its right edge and the wheel moves
  // the page.
  std::vector<uint32_t> top, scrolled;
  RECT rc;
  auto at = [&](const std::vector<uint32_t>& px, int x, int y) {
    return px[size_t(y) * size_t(rc.right) + size_t(x)] & 0xFFFFFF;
  };
  EXPECT_TRUE(eventually(
      [&] {
        // The dialog's shade has gone from the page's margin, and the thumb is drawn.
        GetClientRect(dash, &rc);
        capture(dash, out / "top.png", &top);
        return top.size() == size_t(rc.right) * size_t(rc.bottom) && rc.right > 8 &&
               at(top, 2, rc.bottom / 2) == (pal::background & 0xFFFFFF) &&
               at(top, rc.right - 5, 6) != (pal::background & 0xFFFFFF);
      },
      5000))
      << "no page with a scroll thumb after the dialog closed";
  POINT centre{200, 200};
  ClientToScreen(dash, &centre);
  PostMessageW(dash, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)),
               MAKELPARAM(centre.x, centre.y));
  EXPECT_TRUE(eventually(
      [&] {
        capture(dash, out / "scrolled.png", &scrolled);
        return scrolled.size() == top.size() && scrolled != top;
      },
      5000))
      << "the wheel did not move the page";
  RECT wr, work{};
  GetWindowRect(dash, &wr);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_LE(wr.bottom - wr.top, work.bottom - work.top) << "never taller than the work area";

  // Exit from the menu's command ends the program and takes its icon with it.
  PostMessageW(FindWindowW(L"KestruneTray", nullptr), WM_COMMAND, kMenuExit, 0);
  EXPECT_EQ(first.wait(10000), 0);
  EXPECT_EQ(FindWindowW(L"KestruneTray", nullptr), nullptr);
  EXPECT_TRUE(plugin.finish(why)) << why;
  std::printf("tray-window: screenshots in %s\n", out.string().c_str());
}

}  // namespace
}  // namespace ks::tray
