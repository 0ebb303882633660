// How the LV1 stand-in ends when its script stops at the worst moment: right after a session
// load, while two more of LV1's threads move gains, with the real Kestrune.dll and the signed
// Fellbrook connected to the WING simulator on 127.0.0.1 (the module's link, meter and discovery
// threads all waiting on their sockets). Each round is one stand-in process: it opens a WING card,
// waits until the module seeded LV1 from the desk, starts the two threads, hands the card a
// session chunk and its script ends. A round whose stand-in is still running the runner's grace
// after that counts as hung (tests/wine-exit-hang/README.md tells why that can happen under Wine);
// any other end that is not a clean one is counted too. A tool, not a test: it exits non-zero
// when a round did not end cleanly.
//
//   tools/netns-run tools/wine-run build/windows/tests/lv1_exit_rounds.exe [rounds] [stand-in]
//
// The second argument runs another build of the stand-in (a Windows or Unix path), to compare.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "loader/session_block.h"
#include "os/socket.h"
#include "sim/lv1/scenario/lv1_scenario.h"
#include "sim/lv1/script_text.h"
#include "sim/wing/discovery.h"
#include "sim/wing/wing_sim.h"
#include "tests/e2e/bundle_files.h"

namespace {

using namespace ks;

// A session whose values differ from the desk's on LCL 1..8.
std::string session_chunk() {
  double gain[kChannels] = {};
  uint8_t phantom[kChannels] = {};
  uint32_t preamp[kChannels] = {};
  for (int ch = 0; ch < 8; ++ch) {
    gain[ch] = 12.0 + 2.0 * ch;
    preamp[ch] = 1;
  }
  char block[kChunkBlockMax];
  const size_t n = format_chunk_block(gain, phantom, preamp, block, sizeof block);
  return "waves-session\n" + std::string(block, n);
}

bool wait_for(const std::function<bool()>& ready, int limit_ms) {
  for (int waited = 0; !ready(); waited += 20) {
    if (waited >= limit_ms) return false;
    Sleep(20);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const std::string chunk = sim::script_escaped(session_chunk());
  int hung = 0, unclean = 0, unseeded = 0;
  for (int round = 1; round <= rounds; ++round) {
    // A desk of its own each round: what one stand-in left behind never meets the next.
    sim::WingSim desk;
    sim::DiscoveryResponder answers;
    sim::DiscoveryBehaviour behaviour;
    behaviour.line = desk.identity_line();
    if (!desk.start(kLoopback) || !answers.start(kLoopback, behaviour)) {
      std::printf("round %d: the WING simulator cannot listen on 127.0.0.1:2222\n", round);
      return 1;
    }
    sim::Scenario s("lv1-exit-" + std::to_string(GetTickCount64()));
    if (argc > 2) s.use_program(argv[2]);
    if (!e2e::install_wing_module(s.loader_folder(),
                                  "bank=LCL\nwatch=8\ncard=MOD\nip=127.0.0.1\nresync=lv1\n")) {
      std::printf("round %d: the module could not be installed\n", round);
      return 1;
    }
    const std::string go = s.case_folder() + "\\go";
    const std::string script =
        sim::card_setup_script("box b 11 2") + "callback g\n" + "wait-file \"" + go + "\" 60000\n" +
        "async timed-ramp g 1 0 0.5 5000 1\n" + "async stepped-gain g 2 3 0 0.5 5000 1\n" +
        "sleep 300\n" + "chunk-set b \"" + chunk + "\"\n";
    sim::RunResult r;
    std::thread lv1([&] { r = s.run(script, 120000); });
    const bool seeded =
        wait_for([&] { return s.log(1).find("[bridge] seeded ") != std::string::npos; }, 60000);
    e2e::write_file(go, "");
    lv1.join();
    const std::string why = r.unfinished();
    if (!seeded) ++unseeded;
    if (r.hung_at_exit)
      ++hung;
    else if (!r.finished())
      ++unclean;
    std::printf("round %d: %s%s\n", round, why.empty() ? "ended cleanly" : why.c_str(),
                seeded ? "" : " (the module never seeded LV1)");
    answers.stop();
    desk.stop();
  }
  std::printf("%d rounds: %d hung on the way out, %d other unclean ends, %d never seeded\n", rounds,
              hung, unclean, unseeded);
  return hung + unclean + unseeded == 0 ? 0 : 1;
}
