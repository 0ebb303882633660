// The live dashboard beside the real plug-in side (the LV1 stand-in running the loader and the
// signed WING module against the WING simulator), in a virtual X display with a Wine desktop.
//
// The real Kestrune.exe: its dashboard, opened by the menu's toggle, the hot key and the icon's
// double click, shows the setup page, and the same way in again hides it; the menu's Setup shows
// it too, the window's close button hides it and Setup brings it back. The menu's diagnostics
// report and support bundle land on the Desktop with their message boxes over it.
//
// The bridge pages in the same window, hosted by this process: the window procedure, bound to the
// program's own state, painter and click dispatch, gets clicks at the centres of the regions its
// last frame left behind. The channel page (opened through the click dispatch by its cell's id,
// as a click on the status page's grid opens it: that page is drawn only by the preview) steps a
// gain, links a pair and reroutes a channel, each served by the module and seen at the desk.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include "tray/ui/win/gdiplus_headers.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "shared/status_block.h"
#include "tray/app/tests/desktop/desktop_helpers.h"
#include "tray/app/tests/desktop/plugin_side.h"
#include "tray/app/tests/desktop/setup_page_probe.h"
#include "tray/app/tests/desktop/window_capture.h"
#include "tray/app/win/bridge_bindings.h"
#include "tray/app/win/dashboard_host.h"
#include "tray/app/win/live_bindings.h"
#include "tray/services/diagnostics_machine.h"
#include "tray/services/text_utils.h"
#include "tray/ui/command_ids.h"
#include "tray/ui/lookups.h"
#include "tray/ui/shell/setup_actions.h"
#include "tray/ui/win/dashboard_window.h"
#include "tray/ui/win/gdiplus_canvas.h"

namespace ks::tray {
namespace {

namespace fs = std::filesystem;

using testing::click;
using testing::eventually;
using testing::Process;
using testing::read_text;
using testing::visible_dashboard;

std::string win(const char* unix_path) { return testing::win_path(unix_path); }

bool has(const std::vector<HitRegion>& regions, int32_t id) {
  return std::any_of(regions.begin(), regions.end(),
                     [id](const HitRegion& r) { return r.id == id && r.enabled; });
}

// Every region of the ids from `first` on lies inside the client area: nothing to click is cut
// off by a window too short for it.
bool inside_window(HWND dash, const std::vector<HitRegion>& regions, int32_t first, float scroll) {
  RECT rc;
  GetClientRect(dash, &rc);
  for (const HitRegion& r : regions)
    if (r.id >= first && (r.y - scroll < 0 || r.y - scroll + r.h > static_cast<float>(rc.bottom)))
      return false;
  return true;
}

// The captured client area at a design point of the window (page coordinates less `scroll`),
// within a few steps per channel of `want`: the cards are filled without blending.
::testing::AssertionResult shows(HWND dash, const std::vector<uint32_t>& pixels, float x, float y,
                                 float scroll, Argb want) {
  RECT rc;
  GetClientRect(dash, &rc);
  const float k = static_cast<float>(window_dpi(dash)) / 96.0f;
  const int xi = static_cast<int>(x * k), yi = static_cast<int>((y - scroll) * k);
  if (pixels.size() != size_t(rc.right) * size_t(rc.bottom) || xi < 0 || yi < 0 || xi >= rc.right ||
      yi >= rc.bottom)
    return ::testing::AssertionFailure() << "(" << xi << ", " << yi << ") is not in the capture";
  const uint32_t px = pixels[size_t(yi) * size_t(rc.right) + size_t(xi)] & 0xFFFFFF;
  for (int shift : {0, 8, 16})
    if (std::abs(int((px >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > 4) {
      char line[96];
      std::snprintf(line, sizeof line, "(%d, %d) is %06X, not %06X", xi, yi, unsigned(px),
                    unsigned(want & 0xFFFFFF));
      return ::testing::AssertionFailure() << line;
    }
  return ::testing::AssertionSuccess();
}

// The first region with this id; null when there is none.
const HitRegion* region_of(const std::vector<HitRegion>& regions, int32_t id) {
  const auto r =
      std::find_if(regions.begin(), regions.end(), [id](const HitRegion& x) { return x.id == id; });
  return r == regions.end() ? nullptr : &*r;
}

// A message box of the program: its text and owner, then closed with OK.
struct Box {
  std::string text;
  HWND owner = nullptr;
};
bool take_box(const wchar_t* title, Box& out, int limit_ms) {
  HWND box = nullptr;
  if (!eventually([&] { return (box = FindWindowW(L"#32770", title)) != nullptr; }, limit_ms))
    return false;
  wchar_t text[2048] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 2048);  // the box's message
  out.text = to_utf8(std::u16string(reinterpret_cast<const char16_t*>(text)));
  out.owner = GetWindow(box, GW_OWNER);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  return eventually([&] { return !IsWindow(box); }, 5000);
}

// The path a "Saved to your Desktop:" box names.
std::string saved_path(const std::string& text) {
  const std::string head = "Saved to your Desktop:\n\n";
  if (text.rfind(head, 0) != 0) return {};
  const size_t end = text.find("\n\n", head.size());
  return text.substr(head.size(), end == std::string::npos ? std::string::npos : end - head.size());
}

// GDI+ and the plug-in side, laid out and started, for each case.
class TrayLivePages : public ::testing::Test {
protected:
  void SetUp() override { started = plugin.install(why) && plugin.start(why); }
  // Every case's LV1 ends by itself once its script is over.
  void TearDown() override {
    if (started) EXPECT_TRUE(plugin.finish(why)) << why;
  }
  // The folder a case's screenshots go to.
  static fs::path results(const char* name) {
    const fs::path out = fs::path(win(KS_RESULTS_DIR)) / name;
    fs::create_directories(out);
    return out;
  }
  GdiplusSession gdiplus;
  testing::PluginSide plugin;
  std::string why;
  bool started = false;
};

bool linked(TrayProgram& mine) {
  const StatusBlock* b = mine.bridge->view().block;
  return b && b->lv1_loaded && b->desk_answering;
}

TEST_F(TrayLivePages, EveryWayInShowsTheSetupPageAndTheSameWayHidesIt) {
  ASSERT_TRUE(gdiplus.ok());
  ASSERT_TRUE(started) << why;
  const fs::path out = results("tray-live-pages");

  // The module links with the desk before the tray program starts: with the bridge running the
  // start-up leaves the setup flag clear, and the ways in must still show the setup page.
  TrayProgram mine;  // reads the same machine the program reads
  ASSERT_TRUE(eventually([&] { return linked(mine); }, 60000)) << plugin.module_log();
  auto model_now = [&mine](JsonValue& m) {
    mine.actions->locate_install();  // and the facts the pages read, as of now
    return mine.page_model(m);
  };

  Process tray;
  ASSERT_TRUE(tray.start(win(KS_KESTRUNE_EXE), "--tray"));
  HWND tray_window = nullptr;
  ASSERT_TRUE(eventually(
      [&] { return (tray_window = FindWindowW(L"KestruneTray", nullptr)) != nullptr; }, 20000));
  EXPECT_EQ(visible_dashboard(), nullptr);

  const struct {
    const char* name;
    UINT msg;
    WPARAM wp;
    LPARAM lp;
  } ways[] = {
      {"toggle", WM_COMMAND, kMenuToggleDashboard, 0},
      {"hotkey", WM_HOTKEY, 1, 0},
      {"double-click", WM_APP + 1, 1, WM_LBUTTONDBLCLK},
  };
  HWND dash = nullptr;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    PostMessageW(tray_window, way.msg, way.wp, way.lp);
    ASSERT_TRUE(eventually([&] { return (dash = visible_dashboard()) != nullptr; }, 10000));
    EXPECT_EQ(testing::capture_setup_page(dash, model_now,
                                          (out / (std::string(way.name) + ".png")).wstring()),
              "");
    PostMessageW(tray_window, way.msg, way.wp, way.lp);
    EXPECT_TRUE(eventually([] { return visible_dashboard() == nullptr; }, 5000));
    EXPECT_TRUE(IsWindow(dash)) << "hidden, not destroyed";
  }

  // The menu's Setup.
  PostMessageW(tray_window, WM_COMMAND, kMenuSetup, 0);
  ASSERT_TRUE(eventually([&] { return (dash = visible_dashboard()) != nullptr; }, 10000));
  EXPECT_EQ(testing::capture_setup_page(dash, model_now, (out / "setup.png").wstring()), "");

  // The menu's diagnostics report: the file of this system, then its box over the dashboard.
  PostMessageW(tray_window, WM_COMMAND, kMenuDiagnostics, 0);
  Box box;
  ASSERT_TRUE(take_box(L"Kestrune diagnostics", box, 20000));
  EXPECT_EQ(box.owner, dash);
  const std::string report = saved_path(box.text);
  ASSERT_FALSE(report.empty()) << box.text;
  EXPECT_NE(
      box.text.find(
          "\n\nNothing has been sent anywhere. Attach this file if you are reporting a problem."),
      std::string::npos)
      << box.text;
  EXPECT_EQ(fs::path(report).parent_path(), fs::path(desktop_folder()));
  const std::string text = read_text(report);
  EXPECT_EQ(text.rfind("Kestrune diagnostics  ", 0), 0u) << text.substr(0, 200);
  for (const char* line : {"status block version : 17 (tray expects 17)", "(WING,127.0.0.1,",
                           "connected / loaded   : 1 / 1"})
    EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line;
  std::error_code ec;
  fs::remove(report, ec);

  // The support bundle: the folder, or its zip where the system has tar.exe.
  PostMessageW(tray_window, WM_COMMAND, kMenuSupportBundle, 0);
  ASSERT_TRUE(take_box(L"Kestrune support file", box, 30000));
  const std::string bundle = saved_path(box.text);
  ASSERT_FALSE(bundle.empty()) << box.text;
  EXPECT_TRUE(fs::exists(bundle)) << bundle;
  if (fs::is_directory(bundle)) {
    EXPECT_NE(
        read_text(fs::path(bundle) / "Kestrune-diagnostics.txt").find("status block version : 17"),
        std::string::npos);
    fs::remove_all(bundle, ec);
  } else {
    fs::remove(bundle, ec);
  }

  // The window's close button hides the setup page; Setup brings the same window back.
  PostMessageW(dash, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(eventually([] { return visible_dashboard() == nullptr; }, 5000));
  PostMessageW(tray_window, WM_COMMAND, kMenuSetup, 0);
  EXPECT_TRUE(eventually([&] { return visible_dashboard() == dash; }, 10000));
  EXPECT_EQ(testing::capture_setup_page(dash, model_now, (out / "setup-again.png").wstring()), "");

  PostMessageW(tray_window, WM_COMMAND, kMenuExit, 0);
  EXPECT_EQ(tray.wait(10000), 0);
  std::printf("tray-live-pages: screenshots in %s\n", out.string().c_str());
}

// ---- the bridge pages in a dashboard window this process hosts --------------------------------

TrayProgram* g_host_program = nullptr;

// The tray window's frame timer: clips latched, and a shown dashboard painted again.
void CALLBACK frame_timer(HWND, UINT, UINT_PTR, DWORD) {
  g_host_program->bridge->frame_tick();
  HWND d = dashboard_window();
  if (d && IsWindowVisible(d)) InvalidateRect(d, nullptr, FALSE);
}

// Runs this thread's messages (the dashboard lives on it) until `ready` holds; false when
// `limit_ms` passed first.
bool pump_until(const std::function<bool()>& ready, int limit_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  for (;;) {
    // One message at a time: frames slower than the frame timer keep the queue from emptying.
    MSG m;
    if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    } else {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    if (ready()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
  }
}

// The channels the steps use: a mono pair with head amps (its odd input's channel has room for a
// step up), and a third mono channel of the same group outside the pair.
struct Channels {
  int lead = -1, follow = -1, other = -1;
  uint32_t input = 0;  // the lead's input
};
bool pick_channels(const StatusBlock* b, Channels& out) {
  if (!b) return false;
  const int n = watched_channels(b);
  auto mono_lcl = [&](int c) {
    return b->has_head_amp[c] && b->link_mode[c] == 0 && field_text(b->src_bank[c]) == "LCL";
  };
  for (int c = 0; c < n && out.lead < 0; ++c) {
    if (!mono_lcl(c) || b->src_input[c] % 2 != 1) continue;
    const GainRange r = channel_gain_range(b, c);
    if (b->gain_db[c] >= r.max - r.step) continue;
    for (int f = 0; f < n; ++f)
      if (mono_lcl(f) && b->src_input[f] == b->src_input[c] + 1) out.lead = c, out.follow = f;
  }
  if (out.lead < 0) return false;
  out.input = b->src_input[out.lead];
  for (int c = 0; c < n && out.other < 0; ++c)
    if (mono_lcl(c) && c != out.lead && c != out.follow && b->src_input[c] != out.input &&
        b->src_input[c] != out.input + 1)
      out.other = c;
  return out.other >= 0;
}

TEST_F(TrayLivePages, TheBridgePagesOverTheSetupPageReachTheDesk) {
  ASSERT_TRUE(gdiplus.ok());
  ASSERT_TRUE(started) << why;
  const fs::path out = results("tray-bridge-pages");

  TrayProgram mine;
  Channels ch;
  ASSERT_TRUE(eventually(
      [&] { return linked(mine) && pick_channels(mine.bridge->view().block, ch); }, 60000))
      << plugin.module_log();
  mine.actions->locate_install();

  // The window as the program binds it, with its frame timer.
  g_host_program = &mine;
  bind_dashboard(dashboard_host_of(mine));
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, frame_timer);
  open_dashboard();
  HWND dash = dashboard_window();
  ASSERT_NE(dash, nullptr);
  DashboardUiState& ui = mine.ui;
  auto regions = [] { return dashboard_regions(); };
  auto press = [&](int32_t id) { return click(dash, dashboard_regions(), id, ui.scroll_offset); };
  // Captures the window into `name` while its messages run, until `probe` finds in the capture
  // what it looks for; its last finding.
  auto capture_until =
      [&](const char* name,
          const std::function<::testing::AssertionResult(const std::vector<uint32_t>&)>& probe) {
        ::testing::AssertionResult last = ::testing::AssertionFailure() << "nothing was captured";
        pump_until(
            [&] {
              std::vector<uint32_t> pixels;
              testing::capture_window(dash, (out / name).wstring(), &pixels);
              last = probe(pixels);
              return bool(last);
            },
            5000);
        return last;
      };
  // A card's inside at the right of its close box (id), where nothing else is drawn.
  auto card_beside = [&](int32_t id, float inset) {
    return [&, id, inset](const std::vector<uint32_t>& pixels) {
      const HitRegion* r = region_of(regions(), id);
      if (!r) return ::testing::AssertionFailure() << "no region " << id;
      return shows(dash, pixels, r->x + r->w + inset, r->y + r->h / 2, ui.scroll_offset,
                   pal::surface1);
    };
  };
  // A click on a channel's cell of the status page's grid (drawn only by the preview), handed to
  // the window's own click dispatch as the window procedure hands it one; the dispatch says
  // whether the window is to be repainted.
  auto open_channel = [&](int ch) {
    if (!dispatch_click(ui, kDashChannel + ch, 0, 0, *mine.actions, mine.bridge->clicks()))
      return false;
    InvalidateRect(dash, nullptr, FALSE);
    return ui.selected_channel == ch;
  };

  // The setup page is the main page, and nothing lies over it.
  ASSERT_TRUE(pump_until([&] { return has(regions(), kCmdSwitch); }, 10000))
      << "no WING switch drawn";
  EXPECT_FALSE(has(regions(), kDashCloseChannel));

  // The lead channel's page opens over the setup page; the window grows to the card.
  ASSERT_TRUE(open_channel(ch.lead));
  EXPECT_TRUE(pump_until(
      [&] {
        return has(regions(), kDashGainUp) &&
               inside_window(dash, regions(), kDashCloseChannel, ui.scroll_offset);
      },
      5000))
      << "the channel page does not fit the window";
  EXPECT_TRUE(has(regions(), kCmdSwitch)) << "the setup page's regions stay under a card";
  // The card is drawn where its close box is.
  EXPECT_TRUE(capture_until("channel.png", card_beside(kDashCloseChannel, 5)));

  // One step up reaches the desk's head amp through the status block's ring.
  const StatusBlock* b = mine.bridge->view().block;
  ASSERT_NE(b, nullptr);
  const GainRange r = channel_gain_range(b, ch.lead);
  const double want = std::min(b->gain_db[ch.lead] + r.step, r.max);
  ASSERT_TRUE(press(kDashGainUp));
  EXPECT_TRUE(pump_until(
      [&] { return std::fabs(plugin.desk_gain_db(int(ch.input)) - want) < 0.01; }, 10000))
      << "LCL " << ch.input << " stayed at " << plugin.desk_gain_db(int(ch.input)) << " dB";
  EXPECT_TRUE(pump_until([&] { return ui.action_seq == 0; }, 10000)) << ui.action_reply;
  EXPECT_EQ(ui.action_reply, "");

  // Stereo: the link popover asks, and its confirm links the pair at the desk.
  ASSERT_TRUE(pump_until([&] { return has(regions(), kDashModeStereo); }, 5000));
  ASSERT_TRUE(press(kDashModeStereo));
  ASSERT_TRUE(pump_until(
      [&] { return ui.link_popover_open && has(regions(), kDashConfirmPopover); }, 5000));
  if (has(regions(), kDashLinkPhantomOn)) {  // 48 V differs between the legs: the partner takes it
    ASSERT_TRUE(press(kDashLinkPhantomOn));
    ASSERT_TRUE(pump_until([&] { return ui.link_phantom_choice == 2; }, 5000));
  }
  EXPECT_TRUE(capture_until("link.png", card_beside(kDashClosePopover, 7)));
  ASSERT_TRUE(press(kDashConfirmPopover));
  const std::string mode = "io/in/LCL/" + std::to_string(ch.input) + "/mode";
  EXPECT_TRUE(pump_until([&] { return plugin.desk_node(mode) == "ST"; }, 15000))
      << mode << " reads " << plugin.desk_node(mode);
  EXPECT_TRUE(pump_until([&] { return ui.action_seq == 0 && !ui.link_popover_open; }, 10000))
      << ui.action_reply;
  EXPECT_EQ(ui.action_reply, "");
  EXPECT_TRUE(pump_until(
      [&] {
        const StatusBlock* l = mine.bridge->view().block;
        return l && l->link_mode[ch.lead] == 1;
      },
      10000));

  // Reroute…: another channel's page, its group listed as the module scans it, an input picked
  // from those drawn, then Repatch; the module reads the channel from the new input.
  ASSERT_TRUE(open_channel(ch.other));
  ASSERT_TRUE(pump_until([&] { return has(regions(), kDashReroute); }, 5000));
  ASSERT_TRUE(press(kDashReroute));
  const uint32_t own = mine.bridge->view().block->src_input[ch.other];
  int cell = -1;
  ASSERT_TRUE(pump_until(
      [&] {
        if (ui.modal != kModalReroute) return false;
        const std::vector<uint16_t>& cells = mine.bridge->state().cell_inputs;
        for (size_t i = 0; i < cells.size(); ++i)
          if (cells[i] >= 1 && cells[i] != own && cells[i] != ch.input &&
              cells[i] != ch.input + 1 && has(regions(), kDashRerouteInput + int(i))) {
            cell = int(i);
            return true;
          }
        return false;
      },
      15000))
      << "the group was not listed; modal " << ui.modal << ", " << ui.reroute_reply;
  const uint16_t target = mine.bridge->state().cell_inputs[size_t(cell)];
  ASSERT_TRUE(press(kDashRerouteInput + cell));
  ASSERT_TRUE(
      pump_until([&] { return ui.reroute_input == target && has(regions(), kDashRepatch); }, 5000));
  EXPECT_TRUE(inside_window(dash, regions(), 0, 0)) << "the reroute page does not fit the window";
  // The panel is drawn where its page says, over the shaded setup page.
  EXPECT_TRUE(capture_until("reroute.png", [&](const std::vector<uint32_t>& pixels) {
    const float* p = ui.reroute_panel;
    return shows(dash, pixels, p[0] + 8, p[1] + p[3] / 2, 0, pal::surface1);
  }));
  ASSERT_TRUE(press(kDashRepatch));
  EXPECT_TRUE(pump_until(
      [&] {
        const StatusBlock* l = mine.bridge->view().block;
        return l && field_text(l->src_bank[ch.other]) == "LCL" && l->src_input[ch.other] == target;
      },
      15000))
      << "channel " << ch.other + 1 << " still reads LCL "
      << mine.bridge->view().block->src_input[ch.other];
  EXPECT_TRUE(pump_until([&] { return ui.modal == kModalNone; }, 10000)) << ui.reroute_reply;

  KillTimer(nullptr, timer);
  DestroyWindow(dash);
  pump_until([] { return true; }, 0);
  release_dashboard_resources();
  g_host_program = nullptr;
  std::printf("tray-bridge-pages: screenshots in %s\n", out.string().c_str());
}

// The address box's font is made for the window's DPI, and again when the window moves to a
// screen of another DPI.
TEST(TrayAddressEdit, ItsFontFollowsTheWindowsDpi) {
  GdiplusSession gdiplus;
  ASSERT_TRUE(gdiplus.ok());
  TrayProgram mine;
  mine.actions->locate_install();
  bind_dashboard(dashboard_host_of(mine));
  open_dashboard();
  HWND dash = dashboard_window();
  ASSERT_NE(dash, nullptr);
  create_address_edit(0, u"10.42.20.2");
  HWND edit = FindWindowExW(dash, nullptr, L"EDIT", nullptr);
  ASSERT_NE(edit, nullptr);
  auto font_height = [edit] {
    LOGFONTW lf{};
    HFONT f = reinterpret_cast<HFONT>(SendMessageW(edit, WM_GETFONT, 0, 0));
    return f && GetObjectW(f, sizeof lf, &lf) ? lf.lfHeight : 0;
  };
  EXPECT_EQ(font_height(), -(13 * window_dpi(dash) / 96));
  for (int dpi : {192, 144, 96}) {
    RECT r;
    GetWindowRect(dash, &r);
    SendMessageW(dash, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&r));
    EXPECT_EQ(font_height(), -(13 * dpi / 96)) << dpi << " DPI";
  }
  destroy_address_edit();
  DestroyWindow(dash);
  pump_until([] { return true; }, 0);
  release_dashboard_resources();
}

}  // namespace
}  // namespace ks::tray
