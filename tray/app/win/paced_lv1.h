// The system's LV1 facts with the process list paced (kept while its LV1 runs, else for 500 ms)
// and file versions read once per file stamp: the poll tick, the tooltip, the load watch and
// every frame ask.
#pragma once

#include "tray/app/win/file_stamp_memo.h"
#include "tray/services/lv1_build.h"

namespace ks::tray {

class PacedLv1 final : public Lv1System {
public:
  bool processes(std::vector<ProcessEntry>& out) override;
  bool process_creation_time(uint32_t pid, uint64_t& t) override;
  uint64_t now_filetime() override;
  std::string file_version(const std::string& path) override;
  bool file_exists(const std::string& path) override;

private:
  PacedProcessList list_;
  FileMemo<std::string> versions_;
};

}  // namespace ks::tray
