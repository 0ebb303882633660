// The dashboard window's frames in a Wine desktop, hosted by this process over the program's own
// state: a frame whose inputs are those of the picture in the back buffer shows that picture
// without drawing it again, and every input of the setup page (the page model, the message, the
// hover, the size, a dialog) still gets its own picture at once. The bridge pages, which read
// the status block live, are drawn every frame.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include "tray/ui/win/gdiplus_headers.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "tray/app/tests/desktop/plugin_side.h"
#include "tray/app/tests/desktop/window_capture.h"
#include "tray/app/win/live_bindings.h"
#include "tray/ui/command_ids.h"
#include "tray/ui/win/dashboard_window.h"
#include "tray/ui/win/gdiplus_canvas.h"

namespace ks::tray {
namespace {

// Counts the frames (every paint begins one) and the drawings (only a drawing reaches the
// meters, drawn last).
struct CountingPainters : BridgePagePainters {
  int frames = 0, drawings = 0;
  void begin_frame() override { ++frames; }
  void draw_meters(Canvas&) override { ++drawings; }
};

// Runs this thread's messages (the window lives on it) for `ms`.
void pump(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

class DashboardFrames : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(gdiplus.ok());
    std::filesystem::create_directories(results);
    program.actions->locate_install();
    DashboardHost host;
    host.ui = &program.ui;
    host.actions = program.actions.get();
    host.bridge_painters = &painters;
    host.page_model = [this](JsonValue& out) {
      if (!program.page_model(out)) return false;
      if (edit_model) edit_model(out);
      return true;
    };
    host.lv1_running = [] { return false; };
    program.ui.setup_open = true;
    bind_dashboard(host);
    open_dashboard();
    dash = dashboard_window();
    ASSERT_NE(dash, nullptr);
    ShowWindow(dash, SW_SHOW);
    pump(500);
  }
  void TearDown() override {
    if (dash) DestroyWindow(dash);
    pump(50);
    release_dashboard_resources();
  }

  // One frame, painted now; the picture on the screen afterwards (the last one kept as a PNG).
  std::vector<uint32_t> frame() {
    InvalidateRect(dash, nullptr, FALSE);
    UpdateWindow(dash);
    std::vector<uint32_t> pixels;
    testing::capture_window(dash, (results / "last-frame.png").wstring(), &pixels);
    return pixels;
  }
  // Frames until one shows what the last one did (a page of a new height takes one more for its
  // scroll bar); that picture.
  std::vector<uint32_t> settled() {
    std::vector<uint32_t> last = frame();
    for (int i = 0; i < 4; ++i) {
      std::vector<uint32_t> next = frame();
      if (next == last) break;
      last = std::move(next);
    }
    return last;
  }

  const std::filesystem::path results =
      std::filesystem::path(testing::win_path(KS_RESULTS_DIR)) / "dashboard-frames";
  GdiplusSession gdiplus;
  TrayProgram program;
  CountingPainters painters;
  std::function<void(JsonValue&)> edit_model;
  HWND dash = nullptr;
};

TEST_F(DashboardFrames, TheSameInputsShowTheBufferAndEachChangeIsDrawnAtOnce) {
  const std::vector<uint32_t> first = frame();
  ASSERT_FALSE(first.empty());
  const int drawn = painters.drawings;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(frame(), first);
  EXPECT_GE(painters.frames, 5);
  EXPECT_EQ(painters.drawings, drawn) << "an unchanged frame was drawn again";

  struct Change {
    const char* what;
    std::function<void()> make, undo;
  } changes[] = {
      {"the action message",
       [this] { program.ui.action_message.set("Could not install - the folder is locked.", true); },
       [this] { program.ui.action_message.clear(); }},
      {"a text of the page model",
       [this] {
         edit_model = [](JsonValue& m) {
           for (JsonMember& member : m.members)
             if (member.key == "version") member.value.text = "Kestrune 99.0.0";
         };
       },
       [this] { edit_model = nullptr; }},
      {"the remove dialog", [this] { program.ui.modal = kModalConfirmRemove; },
       [this] { program.ui.modal = kModalNone; }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    int before = painters.drawings;
    c.make();
    frame();
    EXPECT_EQ(painters.drawings, before + 1) << "not drawn at once";
    const std::vector<uint32_t> changed = settled();
    EXPECT_NE(changed, first);
    before = painters.drawings;
    EXPECT_EQ(frame(), changed);
    EXPECT_EQ(painters.drawings, before);
    c.undo();
    frame();
    EXPECT_EQ(painters.drawings, before + 1) << "not drawn at once";
    EXPECT_EQ(settled(), first);
  }

  // The pointer over another region: drawn again, whatever that changes in the picture.
  int before_hover = painters.drawings;
  program.ui.hover_id = kDashSupportBundle;
  frame();
  EXPECT_EQ(painters.drawings, before_hover + 1);
  program.ui.hover_id = 0;
  EXPECT_EQ(settled(), first);

  // A new size is a new picture.
  RECT wr;
  GetWindowRect(dash, &wr);
  const int before = painters.drawings;
  SetWindowPos(dash, nullptr, 0, 0, wr.right - wr.left + 40, wr.bottom - wr.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  pump(100);
  const std::vector<uint32_t> wider = frame();
  EXPECT_GT(painters.drawings, before);
  EXPECT_NE(wider.size(), first.size());
}

TEST_F(DashboardFrames, TheBridgePagesAreDrawnEveryFrame) {
  program.ui.setup_open = false;
  frame();
  const int before = painters.drawings;
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(painters.drawings, before + 3);
}

}  // namespace
}  // namespace ks::tray
