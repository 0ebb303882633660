// GDI+'s headers. Their C++ wrappers call bare min and max, which the build's NOMINMAX takes out
// of windows.h, so std's are given to them here; objidl.h brings PROPID, which a lean windows.h
// leaves out.
#pragma once
#include <windows.h>

#include <algorithm>
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <objidl.h>
#include <gdiplus.h>
