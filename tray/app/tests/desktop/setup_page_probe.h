// What tells a capture of the dashboard as the setup page: the places where the setup page the
// painters give for a page model differs from every other page the dashboard can show.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tray/services/json.h"
#include "tray/ui/kit.h"

namespace ks::tray::testing {

// "" when the capture (w x h pixels of 0x..RRGGBB words, one design unit a pixel) shows the
// setup page of this model at the top of its scroll range: the page's background beside the
// header card, the header card's inside, and each console card's edge bar in the card's tone
// where the painters put that card. Otherwise what differs.
std::string setup_page_mismatch(const std::vector<uint32_t>& pixels, int w, int h,
                                const JsonValue& model);

// Captures the shown dashboard into `png` until it shows the setup page of the model `model_now`
// gives at that moment (the window may still be fitting its content), for at most `limit_ms`.
// "" when it did, else what the last capture showed instead.
std::string capture_setup_page(HWND dash, const std::function<bool(JsonValue&)>& model_now,
                               const std::wstring& png, int limit_ms = 8000);

// The regions the painters give for this model at the window's client size, in the order they
// were painted; the dialog's (`modal` 10 and above, `pending` its console) when one is open.
// `wing_panel` opens the WING card's panel. GDI+ must be started.
std::vector<HitRegion> setup_page_regions(HWND dash, const JsonValue& model, int32_t modal,
                                          int32_t pending, bool wing_panel = false);

}  // namespace ks::tray::testing
