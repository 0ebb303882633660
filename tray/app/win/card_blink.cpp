#include "tray/app/win/card_blink.h"

#include <cstddef>

#include "os/shared_memory.h"
#include "shared/loader_block.h"
#include "tray/services/console_switch.h"
#include "tray/services/console_table.h"

namespace ks::tray {

namespace {
// An older loader's block ends right after the identify words.
constexpr size_t kIdentifyEnd = offsetof(LoaderBlock, hands_off);
}  // namespace

bool blink_card_in_loader(int console) {
  if (!valid_console(console)) return false;
  SharedMemory m;
  if (!m.open(kLoaderBlockName, kIdentifyEnd, SharedMemory::Access::read_write)) return false;
  auto* block = static_cast<LoaderBlock*>(m.data());
  if (shm_load(block->magic) != kLoaderMagic || shm_load(block->size) < kIdentifyEnd) return false;
  // The word first, then the counter the loader watches.
  shm_store(block->identify_on[console], 1);
  shm_add(block->identify_counter[console], 1);
  m.close();
  signal_modules_changed();
  return true;
}

}  // namespace ks::tray
