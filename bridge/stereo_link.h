// Stereo and mid/side links of a desk input pair, set from the dashboard: the refusals, 48 V off
// first where asked, the unlink's gain handover and the desk's confirmation.
#pragma once

#include <cstdint>

#include "shared/status_block.h"

namespace ks {

// op 1 link as stereo ("ST"), 2 unlink ("M"), 3 link as mid/side ("M/S"). The reply (at most
// reply_size - 1 characters) is written for every result but a plain success.
ControlResult set_stereo_link(int32_t channel, uint32_t op, uint32_t arg, double value, char* reply,
                              int32_t reply_size);

}  // namespace ks
