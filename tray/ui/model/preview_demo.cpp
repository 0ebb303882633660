/*
 * Builds the tray's preview mode from a fixed table of named setup states, each holding LV1's
 * uptime and flags plus one row of facts for the WING console and one for the X32/M32 console.
 * apply_setup_state resets a PreviewDemo and copies the matching row into it. fill_demo_snapshot
 * and demo_snapshot then turn that demo into the DashboardState, LoaderBlock and StatusSnapshot
 * structures that the dashboard reads. apply_render_state also turns the row's modal name into
 * dashboard UI state. Each PreviewSources query rebuilds its answer from its demo_ through these
 * same functions, so every view of one preview agrees. make_demo_status_block separately fills a
 * StatusBlock with a fixed channel layout.
 */
#include "tray/ui/model/preview_demo.h"

#include <cmath>
#include <cstring>

#include "bridge/text.h"

namespace ks::tray {

namespace {

// A console's facts in a preview state.
enum : uint16_t {
  // Each bit is one independent fact. Rows OR them into ConsoleRow::has, and set_console reads
  // each bit back into its own PreviewConsole bool, so a state can combine any subset of them.
  kInstalled = 1 << 0,
  kOn = 1 << 1,
  kFound = 1 << 2,  // the tray's discovery found it
  kBlock = 1 << 3,  // its status block is up
  kAnswering = 1 << 4,
  kLoaded = 1 << 5,  // the loader has the type loaded in LV1
  kLiveCard = 1 << 6,
  kLegacy = 1 << 7,
  kHandsOff = 1 << 8,
  kTwoAnswers = 1 << 9,  // the module's discovery lists the demo's two answers
};
// Installed, on, loaded with a live card, its desk answering; silent: the same, the desk not.
constexpr uint16_t kLinked = kInstalled | kOn | kFound | kBlock | kAnswering | kLoaded | kLiveCard;
constexpr uint16_t kSilent = kLinked & ~kAnswering;
// Only installed and switched on, with nothing found, loaded or answering. Rows OR further bits
// onto this to build partial states such as setup-noslot.
constexpr uint16_t kEnabled = kInstalled | kOn;

// The module version that linked() and silent() give a console. setup-migrate gives "2.4.1"
// instead for its older-layout consoles.
constexpr char kCurrent[] = "3.1.0";
constexpr char kNetBlockedText[] =
    "Blocked from the local network - allow eMotion LV1 under Local Network";

// Every field defaults to zero or an empty string, so the designated initializers in kStates name
// only what differs. The first three fields are in the order that linked() and silent() fill by
// position.
struct ConsoleRow {
  uint16_t has = 0;
  uint32_t product = 0;
  const char* module = "";
  uint32_t link_age_ms = 0;  // 0: none while answering, never heard while silent
  uint32_t failures = 0;
  const char* failed_file = "";
  uint32_t extra_cards = 0;
  const char* status_text = "";
  uint32_t decision = 0;
  const char* chosen = "";
  // Copied straight into the snapshot. The card tests read address_state 1 as re-finding, 2 as
  // nothing at the typed address and 3 as another console at the address.
  uint32_t address_state = 0, address_moves = 0;
  const char* typed_ip = "";
  const char* hint = "";
  const char* address_id = "";
  const char* address_name = "";
  // Bit 1 marks AES50 A as unconnected and bit 2 marks AES50 B; demo_snapshot tests each bit
  // separately.
  uint8_t aes50_unconnected = 0;
};

// Only has, product and module are set, so link_age_ms stays 0. set_console turns that 0 into 0
// for an answering console and into kLinkAgeNever for a silent one.
constexpr ConsoleRow linked(uint32_t product) { return {kLinked, product, kCurrent}; }
constexpr ConsoleRow silent(uint32_t product) { return {kSilent, product, kCurrent}; }

// LV1's state: not running, running a while, or just started.
constexpr int32_t kLv1Off = -1, kRig = 600000, kFresh = 8000;
// StateRow::flags bits. set_state turns each into one PreviewDemo bool, and kNoLv1 is inverted
// into lv1_installed.
enum : uint8_t { kNoLv1 = 1, kBlocked = 2, kUpdatePending = 4, kLegacyAny = 8 };

// Filled by position: name, uptime, flags, the WING row and the X32 row, then optionally modal,
// modal_con and address_message, in that order.
struct StateRow {
  const char* name;
  int32_t lv1_uptime_ms;
  uint8_t flags;
  ConsoleRow wing, x32;
  const char* modal = "";  // "", "off", "remove", "update" or "addr"
  // Stays -1 when a state names no console. apply_render_state hands it to the UI only for the
  // "off" and "addr" modals.
  int32_t modal_con = -1;
  const char* address_message = "";
};

// Every preview state, in the order of kSetupStates.
const StateRow kStates[] = {
    {"setup-first", kLv1Off, 0, {.has = kFound}, {}},
    {"setup-rig", kRig, 0, linked(5), {.has = kLinked & ~kLiveCard, .module = kCurrent}},
    {"setup-x32", kRig, 0, {}, linked(4)},
    {"setup-off",
     kLv1Off,
     0,
     {.has = kInstalled | kFound | kBlock},
     {.has = kEnabled | kFound | kBlock}},
    {"setup-looking", kFresh, 0, silent(5), silent(3)},
    {"setup-trouble",
     kRig,
     0,
     silent(5),
     {.has = kSilent,
      .product = 3,
      .module = kCurrent,
      .status_text = "Desk refused the control link"}},
    {"setup-lost",
     kRig,
     0,
     {.has = kSilent,
      .product = 5,
      .module = kCurrent,
      .link_age_ms = 95000,
      .status_text = "Desk not answering"},
     {.has = kLinked,
      .product = 3,
      .module = kCurrent,
      .failures = 1,
      .failed_file = "x32-3.2.0.dll"}},
    {"setup-blocked", kRig, kBlocked, silent(5), silent(3)},
    {"setup-modblocked",
     kRig,
     0,
     {.has = kEnabled | kFound | kLoaded, .failures = 1, .failed_file = "wing-3.2.0.dll"},
     {}},
    {"setup-choose",
     kRig,
     0,
     {.has = kSilent | kTwoAnswers, .product = 5, .module = kCurrent, .decision = 4},
     {}},
    {"setup-pingone",
     kRig,
     0,
     {.has = kSilent | kTwoAnswers,
      .product = 5,
      .module = kCurrent,
      .decision = 5,
      .chosen = "WING-PP-20061180"},
     {}},
    {"setup-extracard",
     kRig,
     0,
     {.has = kLinked, .product = 5, .module = kCurrent, .extra_cards = 1},
     {}},
    {"setup-aes50",
     kRig,
     0,
     {},
     {.has = kLinked, .product = 3, .module = kCurrent, .aes50_unconnected = 1}},
    {"setup-aes50-both",
     kRig,
     0,
     linked(5),
     {.has = kLinked, .product = 3, .module = kCurrent, .aes50_unconnected = 3}},
    {"setup-noslot", kRig, 0, {.has = kEnabled | kFound | kLoaded, .module = kCurrent}, {}},
    {"setup-netblocked",
     kRig,
     0,
     {.has = kSilent, .product = 5, .module = kCurrent, .status_text = kNetBlockedText},
     {.has = kSilent, .product = 3, .module = kCurrent, .status_text = kNetBlockedText}},
    {"setup-unseen",
     kRig,
     0,
     linked(5),
     {.has = kEnabled | kLoaded | kLiveCard, .product = 3, .module = kCurrent}},
    {"setup-remembered",
     kRig,
     0,
     linked(5),
     {.has = kEnabled | kLoaded | kLiveCard | kBlock,
      .product = 3,
      .module = kCurrent,
      .hint = "10.42.20.40"}},
    {"setup-shared", kRig, 0, {.has = kEnabled | kFound | kLoaded | kHandsOff}, {}},
    // States of the other platform show the plain rig (or a found console) here.
    {"setup-translocated", kRig, 0, linked(5), linked(3)},
    {"setup-fromdmg", kRig, 0, linked(5), linked(3)},
    {"setup-adminfree", kRig, 0, linked(5), linked(3)},
    {"setup-lv1off", kRig, 0, linked(5), linked(3)},
    {"setup-netask", kRig, 0, {.has = kFound}, {}},
    {"setup-netwait", kRig, 0, {.has = kFound}, {}},
    {"setup-perms", kRig, 0, linked(5), linked(3)},
    {"setup-netself", kRig, 0, linked(5), linked(3)},
    {"setup-macos14", kRig, 0, linked(5), linked(3)},
    {"setup-gonedesk",
     kRig,
     0,
     linked(5),
     {.has = kSilent, .product = 3, .module = kCurrent, .status_text = kNetBlockedText}},
    {"setup-refind",
     kRig,
     0,
     {.has = kSilent,
      .product = 5,
      .module = kCurrent,
      .link_age_ms = 40000,
      .status_text = "Looking for WING-PP-20060733 again - did its address change?",
      .address_state = 1},
     {}},
    {"setup-moved",
     kRig,
     0,
     {.has = kLinked, .product = 5, .module = kCurrent, .address_moves = 1},
     {}},
    {"setup-ipother",
     kRig,
     0,
     {.has = kSilent,
      .product = 5,
      .module = kCurrent,
      .decision = 5,
      .chosen = "WING-PP-20060733",
      .address_state = 3,
      .typed_ip = "10.42.20.2",
      .address_id = "WING-CP-20071502",
      .address_name = "WING Compact"},
     {}},
    {"setup-ipsilent",
     kRig,
     0,
     linked(5),
     {.has = kSilent,
      .product = 3,
      .module = kCurrent,
      .chosen = "M32C-09-6C-83",
      .address_state = 2,
      .typed_ip = "10.42.30.40"}},
    {"setup-notfound", kRig, 0, {.has = kSilent & ~kFound, .product = 5, .module = kCurrent}, {}},
    {"setup-addr",
     kRig,
     0,
     {.has = kSilent & ~kFound, .product = 5, .module = kCurrent},
     {},
     "addr",
     kWing},
    {"setup-addr-set",
     kRig,
     0,
     {.has = kEnabled, .typed_ip = "10.42.20.2"},
     {.has = kEnabled | kLoaded | kLiveCard, .product = 3, .module = kCurrent}},
    {"setup-update", kRig, kUpdatePending, linked(5), {}},
    {"setup-nothing", kLv1Off, 0, {}, {}},
    {"setup-nothing-addr", kLv1Off, 0, {.has = kEnabled}, {.has = kEnabled}},
    {"setup-nothing-addr-open",
     kLv1Off,
     0,
     {.has = kEnabled},
     {.has = kEnabled},
     "addr",
     kWing,
     "Type the console's address, like 192.168.1.20."},
    {"setup-nolv1", kLv1Off, kNoLv1, {.has = kFound}, {}},
    {"setup-reopen", kFresh, 0, {.has = kEnabled | kFound}, {}},
    {"setup-migrate",
     kRig,
     kLegacyAny,
     {.has = (kLinked & ~kInstalled) | kLegacy, .product = 5, .module = "2.4.1"},
     {.has = (kLinked & ~kInstalled) | kLegacy, .product = 3, .module = "2.4.1"}},
    {"setup-cfm-update",
     kLv1Off,
     kLegacyAny,
     {.has = kOn | kFound | kLegacy},
     {.has = kOn | kFound | kLegacy},
     "update"},
    {"setup-cfm-off", kRig, 0, linked(5), linked(3), "off", kWing},
    {"setup-cfm-remove",
     kLv1Off,
     0,
     {.has = kEnabled | kFound},
     {.has = kEnabled | kFound},
     "remove"},
    {"setup-cfm-remove-lv1",
     kRig,
     0,
     {.has = kEnabled | kFound},
     {.has = kEnabled | kFound},
     "remove"},
};
// kSetupStateCount comes from the header, so adding or removing a row without updating it stops
// the build.
static_assert(sizeof kStates / sizeof kStates[0] == kSetupStateCount);

// Copies a row into a PreviewConsole one fact at a time. Fields the row cannot express, such as
// recall, resync_lv1 and card_module, keep whatever the caller's PreviewDemo{} reset left.
void set_console(PreviewConsole& c, const ConsoleRow& r) {
  const auto has = [&r](uint16_t bit) { return (r.has & bit) != 0; };
  c.installed = has(kInstalled);
  c.on = has(kOn);
  c.legacy = has(kLegacy);
  c.found = has(kFound);
  c.status_block = has(kBlock);
  c.answering = has(kAnswering);
  // A non-zero age is kept as given; for example, setup-lost's WING keeps 95000. A zero age means
  // 0 for an answering console and kLinkAgeNever for a silent one.
  c.link_age_ms = r.link_age_ms ? r.link_age_ms : c.answering ? 0 : kLinkAgeNever;
  c.loaded = has(kLoaded);
  c.live_card = has(kLiveCard);
  c.product_id = r.product;
  c.module_version = r.module;
  c.failures = r.failures;
  c.failed_file = r.failed_file;
  c.extra_cards = r.extra_cards;
  c.hands_off = has(kHandsOff);
  c.status_text = r.status_text;
  c.decision = r.decision;
  c.two_answers = has(kTwoAnswers);
  c.chosen_console = r.chosen;
  c.address_state = r.address_state;
  c.address_moves = r.address_moves;
  c.typed_ip = r.typed_ip;
  c.hint = r.hint;
  c.address_id = r.address_id;
  c.address_name = r.address_name;
  c.aes50_unconnected = r.aes50_unconnected;
}

// Derives the LV1 facts from uptime and flags, then fills both consoles, indexing con by kWing and
// kX32.
void set_state(PreviewDemo& d, const StateRow& row) {
  d.lv1_installed = (row.flags & kNoLv1) == 0;
  d.lv1_running = row.lv1_uptime_ms >= 0;
  d.lv1_uptime_ms = row.lv1_uptime_ms;
  d.blocked = (row.flags & kBlocked) != 0;
  d.update_pending = (row.flags & kUpdatePending) != 0;
  d.legacy_any = (row.flags & kLegacyAny) != 0;
  set_console(d.con[kWing], row.wing);
  set_console(d.con[kX32], row.x32);
  d.modal = row.modal;
  d.modal_con = row.modal_con;
  d.address_message = row.address_message;
}

// The status snapshot of one demo console.
void demo_snapshot(const PreviewConsole& c, int kind, StatusSnapshot& s) {
  // The snapshot is reset first. A console without a status block therefore yields an all-default
  // snapshot, with present left unset.
  s = StatusSnapshot{};
  if (!c.status_block) return;
  s.present = 1;
  s.version = kStatusLayoutVersion;
  s.desk_answering = c.answering;
  s.lv1_loaded = c.loaded;
  // A row's own status text wins. Otherwise the text is "Linked" while the desk answers and "Desk
  // not answering" when it does not.
  copy_text(s.status_text, sizeof s.status_text,
            c.status_text.empty() ? (c.answering ? "Linked" : "Desk not answering")
                                  : c.status_text.c_str());
  const char* line = kind == kWing ? kDemoWingLine : kDemoX32Line;
  // A desk line is only given to a console that answers or was heard at some point. A silent,
  // never-heard console gets none, so its identity comes from discovery alone.
  if (c.answering || c.link_age_ms != kLinkAgeNever)
    copy_text(s.desk_line, sizeof s.desk_line, line);
  // 38 WING or 16 X32/M32 strips with head amps, from "LCL" and "A".
  const uint32_t strips = kind == kWing ? 38 : 16;
  const uint32_t local = kind == kWing ? 8 : 8;
  // Strips below local come from LCL with input ch+1, and the rest come from A with input
  // ch-local+1. For example, WING strip 8 becomes A 1 and X32 strip 15 becomes A 8.
  for (uint32_t ch = 0; ch < strips; ++ch) {
    bool on_a = ch >= local;
    copy_text(s.src_bank[ch], sizeof s.src_bank[ch], on_a ? "A" : "LCL");
    s.src_input[ch] = on_a ? ch - local + 1 : ch + 1;
    // Head amps are removed only from an X32's A strips, and only when bit 1 of aes50_unconnected
    // is set.
    s.has_head_amp[ch] = !(on_a && kind == kX32 && (c.aes50_unconnected & 1));
  }
  if (kind == kX32) {
    // The X32/M32 reads AES50 A and B; nothing connected leaves their strips without head amps.
    s.source_device_count = 2;
    copy_text(s.source_devices[0].port, sizeof s.source_devices[0].port, "A");
    s.source_devices[0].device = (c.aes50_unconnected & 1) ? 0 : 1;
    // An unconnected port reports device 0 together with its strip count, and the card adds these
    // counts across ports. setup-aes50-both (value 3) therefore reports 8 strips on A plus 8 on B.
    s.source_devices[0].strips_without_head_amp = (c.aes50_unconnected & 1) ? strips - local : 0;
    copy_text(s.source_devices[1].port, sizeof s.source_devices[1].port, "B");
    s.source_devices[1].device = (c.aes50_unconnected & 2) ? 0 : 1;
    s.source_devices[1].strips_without_head_amp = (c.aes50_unconnected & 2) ? 8 : 0;
  }
  s.discovery_decision = c.decision;
  // The two answers are fixed per kind; only the first has a card. The kStates rows that set
  // kTwoAnswers give decision 4 or 5.
  if (c.two_answers) {
    s.answer_count = 2;
    auto put = [](DeskAnswerSummary& a, const char* ip, const char* name, const char* model,
                  const char* id, int card) {
      copy_text(a.ip, sizeof a.ip, ip);
      copy_text(a.name, sizeof a.name, name);
      copy_text(a.model, sizeof a.model, model);
      copy_text(a.id, sizeof a.id, id);
      a.card = card;
    };
    if (kind == kWing) {
      put(s.answers[0], "10.42.20.2", "WING Rack", "wing-rack", "WING-PP-20060733", 1);
      put(s.answers[1], "10.42.20.7", "WING Compact", "wing-compact", "WING-CP-20071502", 0);
    } else {
      put(s.answers[0], "10.42.20.40", "M32C", "M32C", "M32C-09-6C-83", 1);
      put(s.answers[1], "10.42.20.41", "X32 Rack", "X32RACK", "X32RACK-0A-11-52", 0);
    }
  }
  // These copies run whether or not answers were filled, so an empty PreviewConsole string leaves
  // the field empty.
  copy_text(s.chosen_console, sizeof s.chosen_console, c.chosen_console.c_str());
  s.address_state = c.address_state;
  s.address_moves = c.address_moves;
  copy_text(s.address_ip, sizeof s.address_ip, c.typed_ip.c_str());
  copy_text(s.address_id, sizeof s.address_id, c.address_id.c_str());
  copy_text(s.address_name, sizeof s.address_name, c.address_name.c_str());
}

}  // namespace

// Searches linearly by exact name. On a match the demo is reset before the row is applied, so
// nothing from an earlier state carries over. An unknown name leaves the demo untouched and
// returns false.
bool apply_setup_state(PreviewDemo& demo, std::string_view name) {
  for (const StateRow& row : kStates) {
    if (name != row.name) continue;
    demo = PreviewDemo{};
    demo.preview = true;
    set_state(demo, row);
    return true;
  }
  return false;
}

// The UI and input changes only happen after a known state has been applied. A modal string
// outside the four names leaves kModalNone. "remove" and "update" keep pending_console at -1.
bool apply_render_state(std::string_view name, PreviewDemo& demo, DashboardUiState& ui,
                        PageModelInputs& in) {
  if (!apply_setup_state(demo, name)) return false;
  ui.modal = kModalNone;
  ui.pending_console = -1;
  if (demo.modal == "off") {
    ui.modal = kModalConfirmOff;
    ui.pending_console = demo.modal_con;
  } else if (demo.modal == "remove") {
    ui.modal = kModalConfirmRemove;
  } else if (demo.modal == "update") {
    ui.modal = kModalConfirmUpdate;
  } else if (demo.modal == "addr") {
    ui.modal = kModalAddress;
    ui.pending_console = demo.modal_con;
  }
  ui.address_message = demo.address_message;
  ui.setup_panel_open[0] = demo.open[0];
  ui.setup_panel_open[1] = demo.open[1];
  in.preview = true;
  in.fake_modal = demo.modal;
  // With no modal the console index is forced to -1, even if the row gave one.
  in.fake_modal_con = demo.modal.empty() ? -1 : demo.modal_con;
  in.fake_open[0] = demo.open[0];
  in.fake_open[1] = demo.open[1];
  return true;
}

// Starts from dashboard_state_init, then derives each field from the demo. LV1 counts as running
// only if it is also installed, and its uptime is -1 otherwise.
void fill_demo_snapshot(const PreviewDemo& d, DashboardState& out) {
  dashboard_state_init(out);
  out.lv1_version = d.lv1_installed ? kDemoLv1Version : "";
  out.lv1_found = !out.lv1_version.empty();
  out.lv1_exe_present = d.lv1_installed;
  out.lv1_running = d.lv1_installed && d.lv1_running;
  out.lv1_uptime_ms = out.lv1_running ? d.lv1_uptime_ms : -1;
  out.blocked = d.blocked;
  out.update_pending = d.update_pending;
  out.legacy_any = d.legacy_any;

  bool any_loaded = d.con[0].loaded || d.con[1].loaded;
  // The loader block exists only when LV1 runs unblocked with at least one console loaded. For
  // example, setup-blocked and setup-off get none, while setup-modblocked gets one.
  out.loader_block_present = !d.blocked && out.lv1_running && any_loaded;
  LoaderBlock& lb = out.loader_block;
  if (out.loader_block_present) {
    lb.magic = kLoaderMagic;
    lb.size = kLoaderBlockSize;
    copy_text(lb.loader_version, sizeof lb.loader_version, kLoaderVersionText);
  }
  // t indexes con and every per-console array the same way kWing and kX32 do.
  for (int t = 0; t < 2; ++t) {
    const PreviewConsole& c = d.con[t];
    if (out.loader_block_present) {
      LoaderTypeRecord& r = lb.types[t];
      copy_text(r.type_name, sizeof r.type_name, kTypeNames[t]);
      r.enabled = c.on;
      r.waves_loaded = c.loaded;
      r.live_usable = c.loaded && c.live_card;
      // The product id only counts for a loaded console with a live card. running_version is empty
      // when not loaded, and setup-modblocked's empty module string also leaves it empty. With one
      // failure, that gives the card tests' "module failed to load" rather than "update blocked".
      r.product_id = c.loaded && c.live_card ? c.product_id : 0;
      copy_text(r.running_version, sizeof r.running_version,
                c.loaded ? c.module_version.c_str() : "");
      r.failure_count = c.failures;
      r.last_error = c.failures ? 1 : 0;
      copy_text(r.failed_file, sizeof r.failed_file, c.failed_file.c_str());
      lb.extra_live_cards[t] = c.extra_cards;
      lb.hands_off[t] = c.hands_off;
    }
    out.card_module_present[t] = c.card_module;
    out.installed[t] = c.installed;
    out.on[t] = c.installed && c.on;
    out.legacy[t] = c.legacy;
    if (c.installed) {
      out.session_recall[t] = c.recall;
      out.resync_lv1[t] = c.resync_lv1;
      // The settings fields are only filled for installed consoles. An address counts as known if
      // any of hint, chosen console or typed IP is set.
      out.address_known[t] = !c.hint.empty() || !c.chosen_console.empty() || !c.typed_ip.empty();
      out.typed_ip[t] = c.typed_ip;
    }
    demo_snapshot(c, t, out.snapshot[t]);
    out.discovery[t].found = c.found;
    out.discovery[t].line = c.found ? (t == kWing ? kDemoWingLine : kDemoX32Line) : "";
    // Hands-off needs the loader block, so a blocked or closed LV1 never reports a shared card.
    out.hands_off[t] = out.loader_block_present && c.hands_off;
    // Link ages are meaningless with LV1 closed, so every console reads as never heard.
    out.link_age_ms[t] = out.lv1_running ? c.link_age_ms : kLinkAgeNever;
  }
  out.platform = 1;
  out.network_gate = 0;
  // With identify_offered at 0, the card never offers blink in preview.
  out.identify_offered = 0;
}

bool PreviewSources::whole_picture(DashboardState& out) {
  fill_demo_snapshot(demo_, out);
  return true;
}

// Builds the whole picture to obtain the block. The block is copied even when absent, and the
// return value tells the caller whether it exists.
bool PreviewSources::read_loader_block(LoaderBlock& out) {
  DashboardState st;
  fill_demo_snapshot(demo_, st);
  out = st.loader_block;
  return st.loader_block_present;
}

// kind & 1 keeps any int inside the two-element con array. The function reports installed and
// writes on in every case.
bool PreviewSources::console_module_state(int kind, bool& on) {
  const PreviewConsole& c = demo_.con[kind & 1];
  on = c.on;
  return c.installed;
}

void PreviewSources::read_status_snapshot(int kind, StatusSnapshot& out) {
  demo_snapshot(demo_.con[kind & 1], kind & 1, out);
}

DiscoveryRecord PreviewSources::discovery(int kind) {
  DiscoveryRecord r;
  r.found = demo_.con[kind & 1].found;
  if (r.found) r.line = (kind & 1) == kWing ? kDemoWingLine : kDemoX32Line;
  return r;
}

bool PreviewSources::read_settings(int kind, std::string& text) {
  const PreviewConsole& c = demo_.con[kind & 1];
  if (!c.installed) return false;
  text = std::string("resync=") + (c.resync_lv1 ? "lv1" : "desk") +
         "\nsession_recall=" + (c.recall ? "on" : "off") + "\n";
  if (!c.typed_ip.empty()) text += "ip=" + c.typed_ip + "\n";
  if (!c.hint.empty()) text += "hint=" + c.hint + "\n";
  if (!c.chosen_console.empty()) text += "console=" + c.chosen_console + "\n";
  return true;
}

void make_demo_status_block(StatusBlock& b) {
  // Zeroing first means every channel, text and list entry not written below stays empty or zero.
  std::memset(&b, 0, sizeof b);
  b.magic = kStatusMagic;
  b.version = kStatusLayoutVersion;
  copy_text(b.desk_ip, sizeof b.desk_ip, "10.42.20.2");
  copy_text(b.desk_line, sizeof b.desk_line, kDemoBlockLine);
  b.desk_answering = 1;
  b.lv1_loaded = 1;
  b.meter_frames = 4210;
  b.meters_live = 1;
  copy_text(b.mac, sizeof b.mac, "00:1c:d1:01:b0:d9");
  copy_text(b.profile, sizeof b.profile, "v17.3");
  copy_text(b.watch_bank, sizeof b.watch_bank, "LCL");
  b.watch_base = 1;
  b.watch_count = 64;
  b.range_min = -3.0;
  b.range_max = 45.5;
  b.range_step = 0.5;
  b.patch_age_ms = 12000;
  b.resync_echo = 0;
  copy_text(b.status_text, sizeof b.status_text, "Linked");

  static const char* const names[] = {
      "Kick In", "Kick Out", "Snare Top", "Snare Bot",  "Hat",        "Tom 1",    "Tom 2",
      "Floor",   "OH L",     "OH R",      "Bass DI",    "Bass Mic",   "Gtr 1",    "Gtr 2",
      "Keys L",  "Keys R",   "Vox Lead",  "Vox BV 1",   "Vox BV 2",   "Vox BV 3", "Sax",
      "Trumpet", "Amb L",    "Amb R",     "Playback L", "Playback R", "Click",    "Shout"};
  constexpr uint32_t named = sizeof names / sizeof names[0];
  // Channels 1-16 local, 17-40 AES50 A, 41-48 B, 49-56 StageConnect, 57-62 USB, 63-64 off.
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    const char* bank;
    uint32_t input;
    // Worked through: ch 16 gives A 1, ch 39 gives A 24, ch 40 gives B 1, ch 48 gives SC 1, ch 56
    // gives USB 1, and ch 62 and above give OFF 0.
    if (ch < 16)
      bank = "LCL", input = ch + 1;
    else if (ch < 40)
      bank = "A", input = ch - 15;
    else if (ch < 48)
      bank = "B", input = ch - 39;
    else if (ch < 56)
      bank = "SC", input = ch - 47;
    else if (ch < 62)
      bank = "USB", input = ch - 55;
    else
      bank = "OFF", input = 0;
    copy_text(b.src_bank[ch], sizeof b.src_bank[ch], bank);
    b.src_input[ch] = input;
    // Only the local, A and B channels (index below 48) have head amps, gain and phantom.
    bool amp = ch < 48;
    b.has_head_amp[ch] = amp;
    // Gain cycles through 10 to 39 dB; for example, ch 5 gives 35 % 30 = 5, which is 15 dB. Levels
    // cycle similarly, with peaks 6 dB above. Channels from 62 upward get kNoLevelDb.
    b.gain_db[ch] = amp ? 10.0 + double((ch * 7) % 30) : 0.0;
    b.phantom[ch] = amp && (ch % 5 == 2 || (ch >= 8 && ch <= 9));
    b.level_db[ch] = ch < 62 ? -60.0 + double((ch * 13) % 55) : kNoLevelDb;
    b.peak_db[ch] = ch < 62 ? b.level_db[ch] + 6.0 : kNoLevelDb;
    b.clip[ch] = ch == 4;
    // Only the first named channels (28 entries) get names, and the rest stay empty from the
    // memset.
    if (ch < named) copy_text(b.channel_name[ch], sizeof b.channel_name[ch], names[ch]);
    b.parked_gain_db[ch] = 0.0;
  }
  // Channels 16/17 a stereo pair (counted from 1), 28/29 mid/side, 23/24 the ambience pair.
  b.link_mode[15] = 1, b.link_mode[16] = 2;
  b.link_mode[27] = 3, b.link_mode[28] = 4;
  b.link_mode[22] = 1, b.link_mode[23] = 2;
  b.mute_state[19] = 1;
  b.is_protected[2] = 1;  // snare top: a ribbon on the protect list
  // Channel index 2 would get phantom from ch % 5 == 2, but it is on the protect list, so it is
  // cleared after the loop.
  b.phantom[2] = 0;
  b.protect_count = 1;
  copy_text(b.protect[0].bank, sizeof b.protect[0].bank, "LCL");
  b.protect[0].input = 3;

  // One range per bank. USB (index 4) gets all zeros, and the others repeat the block's overall -3
  // to 45.5 dB range in 0.5 dB steps.
  static const char* const groups[] = {"LCL", "A", "B", "SC", "USB"};
  b.range_count = 5;
  for (uint32_t i = 0; i < 5; ++i) {
    GroupRange& r = b.ranges[i];
    copy_text(r.bank, sizeof r.bank, groups[i]);
    r.min = i == 4 ? 0.0 : -3.0;
    r.max = i == 4 ? 0.0 : 45.5;
    r.step = i == 4 ? 0.0 : 0.5;
    r.known = 1;
  }
  // The reroute page's list: 24 inputs of AES50 A.
  b.input_list_serial = 3;
  copy_text(b.input_list_group, sizeof b.input_list_group, "A");
  b.input_list_count = 24;
  // Entry i mirrors channel 16+i, which is A input i+1, and feeds that channel. Names run out
  // after entry 11 because 16+i must stay below named.
  for (uint32_t i = 0; i < 24; ++i) {
    ListedInput& li = b.input_list[i];
    li.input = uint16_t(i + 1);
    li.has_head_amp = 1;
    li.gain_valid = 1;
    li.gain_db = b.gain_db[16 + i];
    li.phantom = b.phantom[16 + i];
    if (16 + i < named) copy_text(li.name, sizeof li.name, names[16 + i]);
    li.fed_count = 1;
    li.fed[0] = uint8_t(16 + i);
  }
  b.discovery_decision = 2;
  // A single answering console whose id matches chosen_console.
  b.answer_count = 1;
  copy_text(b.answers[0].ip, sizeof b.answers[0].ip, "10.42.20.2");
  copy_text(b.answers[0].name, sizeof b.answers[0].name, "wing-rack");
  copy_text(b.answers[0].model, sizeof b.answers[0].model, "wing-rack");
  copy_text(b.answers[0].id, sizeof b.answers[0].id, "WING-PP-20060733");
  b.answers[0].card = 1;
  copy_text(b.chosen_console, sizeof b.chosen_console, "WING-PP-20060733");
}

}  // namespace ks::tray
