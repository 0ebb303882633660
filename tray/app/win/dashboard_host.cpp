/*
 * Builds a DashboardHost from pointers into the program and lambdas that capture it by reference,
 * so the program must outlive the host.
 */
#include "tray/app/win/dashboard_host.h"

#include "tray/app/win/bridge_bindings.h"

namespace ks::tray {

DashboardHost dashboard_host_of(TrayProgram& p) {
  DashboardHost host;
  host.ui = &p.ui;
  host.actions = p.actions.get();
  host.bridge_clicks = &p.bridge->clicks();
  host.bridge_painters = p.bridge.get();
  host.page_model = [&p](JsonValue& out) { return p.page_model(out); };
  host.lv1_running = [&p] { return lv1_running(*p.lv1); };
  host.always_on_top = &p.always_on_top;
  return host;
}

}  // namespace ks::tray
