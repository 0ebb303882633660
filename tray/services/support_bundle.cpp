/*
 * Names and plans a support bundle and words the messages about it. plan_support_bundle turns the
 * desktop, temp, install and system folders into a time-stamped folder on the desktop, the report
 * path inside it, a list of from-and-to copies, and a tar command that zips the folder. The caller
 * copies the files and runs the command. bundle_result_path then gives the zip, or the folder when
 * tar failed or left no zip.
 */
#include "tray/services/support_bundle.h"

#include <cstdio>

#include "shared/log_names.h"

namespace ks::tray {
namespace {
std::string join(const std::string& a, const std::string& b) { return a + "\\" + b; }
}  // namespace

std::string diagnostics_file_name(const LocalStamp& t) {
  char buf[64];
  // Zero-padded fields (four digits of year, two for each other part) make the names sort in time
  // order. The whole name fits in the 64-byte buffer.
  std::snprintf(buf, sizeof buf, "Kestrune-diagnostics-%04d%02d%02d-%02d%02d.txt", t.year, t.month,
                t.day, t.hour, t.minute);
  return buf;
}

std::string support_folder_name(const LocalStamp& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Kestrune-support-%04d%02d%02d-%02d%02d", t.year, t.month, t.day,
                t.hour, t.minute);
  return buf;
}

BundlePlan plan_support_bundle(const BundleInputs& in) {
  BundlePlan p;
  p.folder = join(in.desktop, support_folder_name(in.stamp));
  p.report = join(p.folder, "Kestrune-diagnostics.txt");
  // Each module log and the tray's own log go from the temp folder into the bundle under the same
  // name.
  for (const char* log : kLogFileNames)
    p.copies.emplace_back(join(in.temp, log), join(p.folder, log));
  p.copies.emplace_back(join(in.temp, kTrayLogFileName), join(p.folder, kTrayLogFileName));
  // The three settings files are listed only when the install folder is known; a file that does
  // not exist is still listed.
  if (!in.install_folder.empty())
    for (const char* cfg : {"wing.cfg", "x32.cfg", "state.cfg"})
      p.copies.emplace_back(join(in.install_folder, cfg), join(p.folder, cfg));
  p.zip = p.folder + ".zip";
  p.tar_exe = join(in.system_dir, "tar.exe");
  // -a picks the archive format from the .zip suffix. -C with "." packs the folder's contents
  // rather than the folder itself. Every path is quoted, so blanks in them are safe.
  p.tar_command = "\"" + p.tar_exe + "\" -a -c -f \"" + p.zip + "\" -C \"" + p.folder + "\" .";
  return p;
}

// The zip counts only when tar exited with 0 and the file is there; either failure points the user
// to the plain folder.
std::string bundle_result_path(const BundlePlan& plan, bool tar_exit_zero, bool zip_exists) {
  return tar_exit_zero && zip_exists ? plan.zip : plan.folder;
}

}  // namespace ks::tray

namespace ks::tray {

UserMessage diagnostics_saved_message(const std::string& path) {
  return {
      "Kestrune diagnostics",
      "Saved to your Desktop:\n\n" + path +
          "\n\nNothing has been sent anywhere. Attach this file if you are reporting a problem.",
      false};
}

UserMessage support_bundle_message(bool ok, const std::string& s) {
  // On failure, s is the error text itself, and the third field is true.
  if (!ok) return {"Kestrune", s, true};
  return {
      "Kestrune support file",
      "Saved to your Desktop:\n\n" + s +
          "\n\nIt contains Kestrune's logs, its settings for each console and a diagnostics report. Nothing has "
          "been sent anywhere - attach it when you report a problem (" +
          kSupportContact + ").",
      false};
}

}  // namespace ks::tray
