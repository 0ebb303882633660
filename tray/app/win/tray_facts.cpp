/*
 * Gathers what the tooltip and menu show. The load watch's block flag and the version are always
 * filled in. The module age, the texts and the counters are added only when a status block is
 * selected, and they are copied out of that block at this moment.
 */
#include "tray/app/win/tray_facts.h"

#include "shared/status_block.h"
#include "tray/services/tray_log.h"

namespace ks::tray {

namespace {

template <size_t N>
std::string field(const volatile char (&f)[N]) {
  std::string s;
  // Copies up to the first NUL or N characters, so a full field with no terminator still yields at
  // most N characters.
  for (size_t i = 0; i < N && f[i]; ++i) s += f[i];
  return s;
}

}  // namespace

TrayFacts tray_facts(TrayProgram& p) {
  TrayFacts f;
  f.blocked = p.load_watch && p.load_watch->blocked();
  f.version = version_text();
  f.block_selected = p.link.select();
  if (!f.block_selected) return f;
  f.module_too_old = p.link.module_too_old();
  if (const StatusBlock* b = status_block_of(p.link.active_view())) {
    const volatile StatusBlock* v = b;
    f.status_text = field(v->status_text);
    f.desk_ip = field(v->desk_ip);
    const uint32_t count = v->watch_count;
    // The watch count is capped at 64; for example, a block saying 100 reports 64.
    f.watch_count = static_cast<int32_t>(count < 64 ? count : 64);
    f.sent = v->sent_count;
    f.received = v->recv_count;
    f.build_profile = field(v->profile);
  }
  return f;
}

}  // namespace ks::tray
