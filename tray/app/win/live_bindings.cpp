// The resident program's composition: its parts made and bound to one another.
#include "tray/app/win/live_bindings.h"

#include "tray/app/win/bridge_bindings.h"
#include "tray/app/win/file_stamp_memo.h"
#include "tray/app/win/live_adapters.h"
#include "tray/app/win/paced_lv1.h"
#include "tray/services/install_machine.h"
#include "tray/services/lv1_build.h"
#include "tray/services/tray_log.h"
#include "tray/ui/model/page_loader.h"
#include "tray/ui/model/page_model.h"

namespace ks::tray {

TrayProgram::TrayProgram(StatusLinkEnv names)
    : lv1(std::make_unique<PacedLv1>()),
      link([this, &names] {
        StatusLinkEnv env = std::move(names);
        env.lv1_running = [this] { return ks::tray::lv1_running(*lv1); };
        env.blocked = [this] { return load_watch && load_watch->blocked(); };
        env.log_problems = [this] { return static_cast<int>(faults.count); };
        return env;
      }()),
      paths(machine_install_env([this] { return ks::tray::lv1_running(*lv1); })),
      installer(paths) {
  // Whether a module file is ours reads its version resource; the install is located every
  // second while the setup page is open, so each file is judged once per change. A file that
  // could not be read is judged again next time: letting it go changes no stamp.
  auto memo = std::make_shared<FileMemo<ModuleOwner>>();
  auto judge = paths.env().module_owner;
  paths.env().module_owner = [memo, judge](const std::string& file) {
    if (!judge) return ModuleOwner::not_ours;
    const ModuleOwner owner = memo->get(file, judge);
    if (owner == ModuleOwner::unreadable) memo->forget(file);
    return owner;
  };
  auto same = std::make_shared<SameBytesMemo>();
  paths.env().same_loader = [same, this](const std::string& a, const std::string& b) {
    return same->get(a, b, [this](const std::string& x, const std::string& y) {
      return paths.files_identical(x, y);
    });
  };
  // An install or a removal on the worker: the program's environment without what belongs to
  // the UI thread (the memos above, the paced process list, the discovery record), each taken as
  // a fresh look or a value of this moment.
  installs = std::make_unique<InstallJobs>(paths, worker, [this, judge] {
    InstallEnv e = paths.env();
    e.module_owner = judge;
    e.same_loader = nullptr;
    e.lv1_running = [] { return ks::tray::lv1_running(system_lv1()); };
    const bool x32 = e.current_is_x32 && e.current_is_x32();
    e.current_is_x32 = [x32] { return x32; };
    return e;
  });
  installer.set_install_starter([this](std::function<void(bool, const std::string&)> done) {
    return installs->install_reporting(std::move(done));
  });
  live_sources = make_live_sources(*this);
  sources = std::make_unique<PollCachedSources>(*live_sources);
  actions = make_live_actions(*this);
  notices = make_tray_notices(*this);
  bridge = std::make_unique<BridgePages>(*this);
  LoadWatchEnv env;
  env.read_loader_block = [this](uint8_t(&out)[kLoaderBlockSize]) {
    return link.read_loader_block(out);
  };
  env.install_dir = [this] {
    return paths.state().installed ? paths.state().install_dir : std::string();
  };
  env.is_own_module = [this](const std::string& file) { return paths.is_own_module(file); };
  env.sink = notices.get();
  env.sys = lv1.get();
  env.ask_sac_later = [this](int minutes, std::function<void(bool)> done) {
    return worker.run<bool>(
        JobKind::code_integrity,
        [minutes] { return sac_blocked_recently(system_event_log(), minutes); }, std::move(done));
  };
  load_watch = std::make_unique<LoadWatch>(env);
}

TrayProgram::~TrayProgram() = default;

bool TrayProgram::page_model(JsonValue& out) {
  DashboardState state;
  gather_dashboard_state(*sources, state, ages);
  PageModelInputs in;
  in.message = ui.action_message.text;
  in.message_failed = ui.action_message.failed;
  in.busy = worker.any_running();
  in.version = version_text();
  std::string text;
  build_page_model(state, in, text);
  return parse_page_model(text, out);
}

InstallProbe probe_of(InstallPaths& paths) {
  InstallProbe p;
  p.is_own_module = [&paths](const std::string& file) { return paths.is_own_module(file); };
  p.card_module_path = [&paths](int console) { return paths.card_module_path(console); };
  return p;
}

}  // namespace ks::tray
