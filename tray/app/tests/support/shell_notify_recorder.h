// A stand-in for Shell_NotifyIconW: each call recorded with the data as the shell would receive
// it, and the answer chosen per message.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <iterator>
#include <vector>

namespace ks::tray::testing {

struct NotifyCall {
  DWORD message;
  NOTIFYICONDATAW data;
};

class ShellNotifyRecorder {
public:
  // Every call answered `answer` until told otherwise.
  void reset(BOOL answer = TRUE) {
    calls.clear();
    for (BOOL& a : answers_) a = answer;
  }
  void answer(DWORD message, BOOL a) { answers_[message] = a; }

  static BOOL WINAPI record(DWORD message, PNOTIFYICONDATAW data) {
    the().calls.push_back({message, *data});
    return message < std::size(the().answers_) ? the().answers_[message] : FALSE;
  }
  static ShellNotifyRecorder& the() {
    static ShellNotifyRecorder r;
    return r;
  }

  std::vector<NotifyCall> calls;

private:
  BOOL answers_[NIM_SETVERSION + 1] = {TRUE, TRUE, TRUE, TRUE, TRUE};
};

}  // namespace ks::tray::testing
