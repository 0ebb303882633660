// Every font the dashboard's painters draw with, on one scale. Sizes are design pixels (one
// pixel at 96 DPI, so a point is 4/3 of a pixel); a page picks from here rather than making
// its own, so one role reads the same on every page.
#pragma once
#include "tray/ui/canvas.h"

namespace ks::tray::font {

inline constexpr const char* kSans = "Segoe UI";
inline constexpr const char* kSansSemibold = "Segoe UI Semibold";
inline constexpr const char* kMono = "Consolas";

// Segoe UI
inline constexpr FontSpec display{kSans, 19, FontWeight::bold};      // the setup page's "Consoles"
inline constexpr FontSpec title{kSans, 15, FontWeight::bold};        // page and dialog titles
inline constexpr FontSpec name{kSans, 14, FontWeight::bold};         // a console card's name
inline constexpr FontSpec header{kSans, 13, FontWeight::bold};       // a card's first line
inline constexpr FontSpec entry{kSans, 13, FontWeight::regular};     // what is typed in a dialog
inline constexpr FontSpec prose{kSans, 12.5f, FontWeight::regular};  // dialog and remove bodies
inline constexpr FontSpec body{kSans, 12, FontWeight::regular};
inline constexpr FontSpec detail{kSans, 11.5f, FontWeight::regular};
inline constexpr FontSpec caption{kSans, 11, FontWeight::regular};
inline constexpr FontSpec fact_label{kSans, 10, FontWeight::bold};  // 7.5 pt

// Segoe UI Semibold
inline constexpr FontSpec title_semibold{kSansSemibold, 15, FontWeight::semibold};
inline constexpr FontSpec header_semibold{kSansSemibold, 13, FontWeight::semibold};
inline constexpr FontSpec prose_semibold{kSansSemibold, 12.5f, FontWeight::semibold};
inline constexpr FontSpec body_semibold{kSansSemibold, 12, FontWeight::semibold};
inline constexpr FontSpec detail_semibold{kSansSemibold, 11.5f, FontWeight::semibold};
inline constexpr FontSpec caption_semibold{kSansSemibold, 11, FontWeight::semibold};

// Consolas
inline constexpr FontSpec mono_large{kMono, 13, FontWeight::regular};
inline constexpr FontSpec mono{kMono, 12, FontWeight::regular};
inline constexpr FontSpec mono_bold{kMono, 12, FontWeight::bold};
inline constexpr FontSpec mono_small{kMono, 11, FontWeight::regular};
inline constexpr FontSpec mono_fact{kMono, 32.0f / 3, FontWeight::regular};  // 8 pt
inline constexpr FontSpec mono_badge{kMono, 10, FontWeight::bold};
inline constexpr FontSpec mono_badge_small{kMono, 9.5f, FontWeight::bold};

}  // namespace ks::tray::font
