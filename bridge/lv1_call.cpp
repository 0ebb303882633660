#include "bridge/lv1_call.h"

namespace ks {

namespace {
thread_local bool t_in_lv1_call = false;
thread_local bool t_in_dashboard_call = false;
}  // namespace

Lv1Call::Lv1Call() : was_(t_in_lv1_call) { t_in_lv1_call = true; }
Lv1Call::~Lv1Call() { t_in_lv1_call = was_; }

bool in_lv1_call() { return t_in_lv1_call; }

DashboardCall::DashboardCall() : was_(t_in_dashboard_call) { t_in_dashboard_call = true; }
DashboardCall::~DashboardCall() { t_in_dashboard_call = was_; }

bool in_dashboard_call() { return t_in_dashboard_call; }

}  // namespace ks
