// Installing and updating the bundle: Kestrune.bundle.new is filled from Waves' card bundles and
// from the loader and console modules beside this program, the staged loader must load in a
// child process, and only then does it replace Kestrune.bundle (kept as Kestrune.bundle.old until
// the swap has succeeded). Removal gives LV1 back Waves' own modules.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tray/services/install_paths.h"

namespace ks::tray {

inline constexpr char kSacRefusalText[] =
    "Windows blocked it. Smart App Control refuses software it has not seen before, and it refused this "
    "three times. Nothing was changed, so LV1 is safe to start. Turning Smart App Control off in Windows "
    "Security, or trying again later, usually clears it.";
inline constexpr uint32_t kSacRefusalCode = 4551;

class Installer {
public:
  explicit Installer(InstallPaths& paths) : p_(paths) {}

  // The program's start: a swap that a crash cut short is put back before anything looks at
  // the installation, which is then located; console modules newer than the installed ones go
  // in at once when nothing else is to be installed.
  void start_up();
  bool install_bundle(std::string& message);
  bool live_module_update(std::string& message);
  bool copy_modules_folder(const std::string& dest, std::string& message, uint32_t* count);
  void deferred_install_tick();
  // How the deferred install installs. Unset: at once, with install_bundle. Set: the install is
  // handed over and its outcome comes back later through `done` (false: it was not handed over,
  // and the checks start over).
  using InstallStarter =
      std::function<bool(std::function<void(bool ok, const std::string& message)> done)>;
  void set_install_starter(InstallStarter starter) { starter_ = std::move(starter); }
  bool restore_card_module(int console, std::string& message);
  bool remove_installation(std::string& message);

  const std::string& notice() const { return notice_; }
  void clear_notice() { notice_.clear(); }

private:
  bool may_change_bundle(std::string& message);
  bool build_staging(const std::string& staging, std::string& message);
  bool carry_settings(const std::string& win64, std::string& message);
  bool carry_installed_extras(const std::string& win64, std::string& message);
  bool load_test(const std::string& dll, std::string& message);
  ModuleCheck signature_of(const std::string& path);
  bool swap_in(const std::string& staging, std::string& message);
  void remove_legacy_bundles(int console);
  // What an interrupted restore leaves beside Waves' module once it is back; nothing of Waves'.
  void clear_restore_leftovers(int console);
  // Kestrune.bundle.remove, .remove1 ...: a bundle a removal moved aside to delete it.
  std::string removal_trash(int n) const;
  // Deletes those an earlier removal left; false when one stays.
  bool clear_removal_leftovers();
  static constexpr int kRemovalTrashNames = 10;
  FileSystem& fs() { return p_.fs(); }
  InstallEnv& env() { return p_.env(); }
  InstallState& st() { return p_.state(); }

  InstallPaths& p_;
  std::string notice_;
  InstallStarter starter_;
  uint64_t next_check_ = 0;
  uint64_t first_seen_ = 0;
};

}  // namespace ks::tray
