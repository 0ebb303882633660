/*
 * Keeps per-thread flags marking calls from LV1 and from the dashboard. Each guard saves the flags
 * it finds and puts them back when destroyed, so a nested guard unwinds to the outer call's state.
 */
#include "bridge/lv1_call.h"

namespace ks {

namespace {
thread_local bool t_in_lv1_call = false;
thread_local bool t_lv1_own_values = false;
thread_local bool t_in_dashboard_call = false;
}  // namespace

Lv1Call::Lv1Call(Lv1Values values) : was_(t_in_lv1_call), was_own_(t_lv1_own_values) {
  t_in_lv1_call = true;
  t_lv1_own_values = values == Lv1Values::own;
}
Lv1Call::~Lv1Call() {
  t_in_lv1_call = was_;
  t_lv1_own_values = was_own_;
}

bool in_lv1_call() { return t_in_lv1_call; }
bool lv1_writes_own_values() { return t_in_lv1_call && t_lv1_own_values; }

DashboardCall::DashboardCall() : was_(t_in_dashboard_call) { t_in_dashboard_call = true; }
DashboardCall::~DashboardCall() { t_in_dashboard_call = was_; }

bool in_dashboard_call() { return t_in_dashboard_call; }

}  // namespace ks
