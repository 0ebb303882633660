/*
 * Builds a staging bundle from a Waves bundle and edits a text setting. merge_waves_bundle makes
 * the staging folder, has Walk copy Waves' tree into it, then writes the staging device list as
 * the union of both sides' lists through device_id_union. patched_assignment_priority rewrites the
 * number on assignment_priority lines, and patch_assignment_priority applies that to a file in
 * place. Any failure sets `message` and stops the merge at that point.
 */
#include "tray/services/bundle_merge.h"

#include <cctype>
#include <set>
#include <vector>

#include "bridge/text.h"
#include "tray/services/install_paths.h"

namespace ks::tray {
namespace {

// Only trailing CR, spaces and tabs go; leading blanks stay, so " a" and "a" count as different
// lines.
std::string_view trimmed_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  return line;
}

// Calls f with each LF-separated line, without its LF: "a\n\nb" gives "a", "" and "b", while a
// final LF adds no empty line and an empty text gives no calls.
template <class F>
void for_each_line(std::string_view text, F f) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    size_t end = lf == std::string_view::npos ? text.size() : lf;
    f(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

// Relative paths are kept with "\" between parts, as Waves' names are compared on Windows.
struct Walk {
  FileSystem& fs;
  const std::string& waves;
  const std::string& staging;
  const std::string& name;
  std::string& message;

  std::string at(const std::string& root, const std::vector<std::string>& parts) {
    std::string p = root;
    for (const std::string& s : parts) p = join(p, s);
    return p;
  }

  // `parts` is the path below both roots; each entry's name is pushed before visit and popped
  // after, so `parts` again names the listed folder when the loop goes on.
  bool run(std::vector<std::string>& parts) {
    std::vector<FsEntry> entries;
    if (!fs.list(at(waves, parts), entries)) {
      message = "Could not read Waves' bundle " + name + ".";
      return false;
    }
    for (const FsEntry& e : entries) {
      parts.push_back(e.name);
      std::string rel;
      // For parts {"Contents", "Resources"} rel is "Contents\Resources", the form the
      // case-insensitive checks in visit expect.
      for (size_t i = 0; i < parts.size(); ++i) rel += (i ? "\\" : "") + parts[i];
      bool ok = visit(parts, rel, e.kind);
      parts.pop_back();
      if (!ok) return false;
    }
    return true;
  }

  bool visit(std::vector<std::string>& parts, const std::string& rel, PathKind kind) {
    // Waves' own module binaries never enter the staging bundle.
    if (istarts_with(rel, "Contents\\Win64")) return true;
    if (iequals(rel, "Contents\\manifest.yaml") || iequals(rel, "Contents\\Resources\\VDID\\1000"))
      return true;
    // A junction or link may point anywhere: it is neither entered nor copied.
    if (kind == PathKind::link) return true;
    if (kind == PathKind::error) {
      message = "Could not read Waves' bundle " + name + ".";
      return false;
    }
    if (kind == PathKind::dir) {
      if (!fs.make_dirs(at(staging, parts))) {
        message = "Could not copy " + rel + " (need admin?).";
        return false;
      }
      return run(parts);
    }
    // A top-level "<name>.ico" is staged as Kestrune.ico in the staging root; every other file
    // keeps its relative path.
    std::string target = (parts.size() == 1 && iequals(rel, name + ".ico"))
                             ? join(staging, "Kestrune.ico")
                             : at(staging, parts);
    // A target that already exists is left untouched; one whose kind cannot be read stops the
    // merge.
    PathKind there = fs.kind(target);
    if (there == PathKind::none) {
      // `parts` ends with the file's own name, so dropping it gives the parent folder, which is
      // made before the copy.
      std::vector<std::string> parent(parts.begin(), parts.end() - 1);
      if (!fs.make_dirs(at(staging, parent)) || !fs.copy_file(at(waves, parts), target)) {
        message = "Could not copy " + rel + " (need admin?).";
        return false;
      }
    } else if (there == PathKind::error) {
      message = "Could not copy " + rel + " (need admin?).";
      return false;
    }
    return true;  // the first bundle in the merge order wins
  }
};

std::string vdid_path(const std::string& bundle) {
  return join(join(join(join(bundle, "Contents"), "Resources"), "VDID"), "1000");
}

}  // namespace

// The staging text is kept as is and each trimmed Waves line not already seen is appended with CR
// LF; staging "a\r\n" with Waves "a\nb" gives "a\r\nb\r\n". Staging text without a final line
// break gets one before the first appended line, and empty Waves lines are skipped.
std::string device_id_union(std::string_view staging, std::string_view waves) {
  std::string out(staging);
  std::set<std::string, std::less<>> seen;
  for_each_line(staging, [&](std::string_view l) { seen.emplace(trimmed_line(l)); });
  for_each_line(waves, [&](std::string_view l) {
    l = trimmed_line(l);
    if (l.empty() || seen.count(l)) return;
    seen.emplace(l);
    if (!out.empty() && out.back() != '\n') out += "\r\n";
    out.append(l);
    out += "\r\n";
  });
  return out;
}

bool merge_waves_bundle(FileSystem& fs, const std::string& waves, const std::string& staging,
                        const std::string& waves_name, std::string& message) {
  std::vector<std::string> parts;
  Walk walk{fs, waves, staging, waves_name, message};
  if (!fs.make_dirs(staging)) {
    message = "Could not write Kestrune into LV1's modules folder (need admin?).";
    return false;
  }
  if (!walk.run(parts)) return false;
  std::string mine, theirs;
  const std::string ours_path = vdid_path(staging), theirs_path = vdid_path(waves);
  PathKind k = fs.kind(ours_path);
  // A device list that does not exist reads as empty; only one that exists but cannot be read
  // fails.
  if (k != PathKind::none && !fs.read(ours_path, kReadFileCap, mine)) {
    message = "Could not read the staged device list.";
    return false;
  }
  k = fs.kind(theirs_path);
  if (k != PathKind::none && !fs.read(theirs_path, kReadFileCap, theirs)) {
    message = "Could not read Waves' bundle " + waves_name + ".";
    return false;
  }
  std::string merged = device_id_union(mine, theirs);
  // The VDID folder may not exist yet, because Walk skips the device list and stages only the
  // folders Waves' bundle has.
  if (!fs.make_dirs(join(join(join(staging, "Contents"), "Resources"), "VDID")) ||
      !fs.write(ours_path, merged)) {
    message = "Could not copy Contents\\Resources\\VDID\\1000 (need admin?).";
    return false;
  }
  return true;
}

// Only lines beginning exactly with the key change: after spaces or tabs, a run of digits must be
// followed by '.', and those digits become 600 while the rest stays. "assignment_priority: 12.5\n"
// becomes "assignment_priority: 600.5\n"; a line with no digits or no dot is copied unchanged.
std::string patched_assignment_priority(std::string_view text) {
  static constexpr std::string_view kKey = "assignment_priority:";
  std::string out;
  out.reserve(text.size() + 8);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    // `end` includes the LF, so each line is copied with its own line ending.
    size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    std::string_view line = text.substr(pos, end - pos);
    pos = end;
    if (line.substr(0, kKey.size()) != kKey) {
      out.append(line);
      continue;
    }
    size_t v = kKey.size();
    while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
    size_t d = v;
    while (d < line.size() && std::isdigit(static_cast<unsigned char>(line[d]))) ++d;
    if (d == v || d >= line.size() || line[d] != '.') {
      out.append(line);
      continue;
    }
    out.append(line.substr(0, v));
    out += "600";
    out.append(line.substr(d));
  }
  return out;
}

bool patch_assignment_priority(FileSystem& fs, const std::string& path) {
  std::string text;
  // A file over the cap would be written back cut short: leave it alone.
  if (!fs.read(path, kReadFileCap + 1, text) || text.size() > kReadFileCap) return false;
  std::string patched = patched_assignment_priority(text);
  // Writes only when the text changed; an unchanged file counts as success.
  return patched == text || fs.write(path, patched);
}

}  // namespace ks::tray
