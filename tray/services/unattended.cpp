/*
 * Decides whether a command line asks for an unattended mode and runs it: it restores any
 * interrupted swap, locates the installation, hands the mode to the installer or the module
 * switch, and logs one outcome line.
 */
#include "tray/services/unattended.h"

#include "tray/services/console_switch.h"

namespace ks::tray {

bool is_unattended(std::string_view cl) {
  // A plain substring search, so an option matches anywhere, even inside another argument.
  for (std::string_view opt : {"--install", "--remove", "--on=", "--off="})
    if (cl.find(opt) != std::string_view::npos) return true;
  return false;
}

int run_unattended(std::string_view option, std::string_view command_line, InstallPaths& paths,
                   Installer& installer) {
  // A swap a crash cut short is put back before the installation is looked at.
  paths.recover_interrupted_swap();
  paths.locate_install();
  std::string message;
  bool ok = false;
  if (option.find("--install") != std::string_view::npos) {
    ok = installer.install_bundle(message);
    // A successful install with no message of its own reports the installer's notice.
    if (ok && message.empty()) message = installer.notice();
  } else if (option.find("--remove") != std::string_view::npos) {
    ok = installer.remove_installation(message);
    if (ok) paths.locate_install();
  } else {
    OnOffRequest req;
    // A request naming no console leaves ok false and the message empty, so the log reads FAILED
    // with no reason.
    if (find_on_off_request(option, req) && req.console >= 0) {
      if (paths.state().install_dir.empty())
        message = "Nothing is installed.";
      else
        ok = set_module_enabled(paths.state().install_dir, req.console, req.on, message);
    }
  }
  if (message.size() > 511) message.resize(511);
  paths.log("unattended " + std::string(command_line) + ": " + (ok ? "OK" : "FAILED") + " " +
            message);
  return ok ? 0 : 1;
}

}  // namespace ks::tray
