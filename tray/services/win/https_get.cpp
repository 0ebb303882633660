#include "tray/services/https_get.h"

#include <windows.h>
#include <winhttp.h>

#include "os/win/scoped_handle.h"
#include "os/win/wide.h"
#include "update_host.inc"

namespace ks::tray {
namespace {

// One request, shared by the caller and the thread that makes it, freed by whichever lets go
// last. The caller waits for it until the deadline and then closes its handles, which ends a
// call that waits on them on Windows. Wine's WinHTTP goes on waiting in such a call until the
// server lets go (and its receive time-out does not end it either), so the caller does not wait
// for the thread: it reports the failure at once, and the thread ends by itself later.
struct Fetch {
  enum { session, connection, request };

  std::wstring host, path;
  INTERNET_PORT port = 0;
  size_t limit = 0;
  volatile LONG status = 0;
  volatile LONG given_up = 0;  // the deadline passed: whatever comes later is not wanted
  bool ok = false;
  std::string bytes;
  win::ScopedHandle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};

  ~Fetch() { close_all(); }
  void release() {
    if (InterlockedDecrement(&refs_) == 0) delete this;
  }
  bool abandoned() { return InterlockedCompareExchange(&given_up, 0, 0) != 0; }
  void set(int which, HINTERNET h) { InterlockedExchangePointer(&h_[which], h); }
  // Null once closed: a call made with it then fails at once.
  HINTERNET get(int which) {
    return static_cast<HINTERNET>(InterlockedCompareExchangePointer(&h_[which], nullptr, nullptr));
  }
  // Request, connection, session; each once, whoever comes first.
  void close_all() {
    for (int i = request; i >= session; --i)
      if (void* h = InterlockedExchangePointer(&h_[i], nullptr))
        WinHttpCloseHandle(static_cast<HINTERNET>(h));
  }

private:
  volatile LONG refs_ = 2;  // the caller and the thread
  void* volatile h_[3] = {};
};

bool exchange(Fetch& f) {
  f.set(Fetch::session, WinHttpOpen(L"Kestrune/3.2.0 updater", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!f.get(Fetch::session)) return false;
  WinHttpSetTimeouts(f.get(Fetch::session), 10000, 10000, 20000, 60000);
  f.set(Fetch::connection, WinHttpConnect(f.get(Fetch::session), f.host.c_str(), f.port, 0));
  if (!f.get(Fetch::connection)) return false;
  f.set(Fetch::request,
        WinHttpOpenRequest(f.get(Fetch::connection), L"GET", f.path.c_str(), nullptr,
                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
  if (f.abandoned() || !f.get(Fetch::request)) return false;
  if (!WinHttpSendRequest(f.get(Fetch::request), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                          WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      f.abandoned() || !WinHttpReceiveResponse(f.get(Fetch::request), nullptr) || f.abandoned())
    return false;
  DWORD code = 0, size = sizeof code;
  if (!WinHttpQueryHeaders(f.get(Fetch::request),
                           WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
    return false;
  InterlockedExchange(&f.status, LONG(code > 999 ? 999 : code));
  if (code != 200) return false;
  for (;;) {
    DWORD avail = 0;
    if (f.abandoned() || !WinHttpQueryDataAvailable(f.get(Fetch::request), &avail)) return false;
    if (avail == 0) return true;
    if (avail > f.limit || f.bytes.size() > f.limit - avail) return false;  // never past it
    const size_t at = f.bytes.size();
    f.bytes.resize(at + avail);
    DWORD got = 0;
    if (f.abandoned() || !WinHttpReadData(f.get(Fetch::request), f.bytes.data() + at, avail, &got))
      return false;
    f.bytes.resize(at + got);
  }
}

DWORD WINAPI fetch_thread(void* arg) {
  Fetch* f = static_cast<Fetch*>(arg);
  f->ok = exchange(*f);
  f->close_all();
  SetEvent(f->done.get());
  f->release();
  return 0;
}

}  // namespace

std::string update_check_url() {
  return std::string("https://") + KS_UPDATE_HOST + "/v1/updates?product=kestrune";
}

bool https_get(const std::string& url, size_t limit, uint32_t deadline_ms, int& status,
               std::string& bytes) {
  status = 0;
  bytes.clear();
  if (url.size() > 2048) return false;
  const std::wstring wurl = win::widen(url);
  if (wurl.empty() || win::narrow(wurl) != url) return false;  // not UTF-8
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = DWORD(-1);
  parts.dwUrlPathLength = DWORD(-1);
  parts.dwExtraInfoLength = DWORD(-1);
  parts.dwSchemeLength = DWORD(-1);
  if (!WinHttpCrackUrl(wurl.c_str(), DWORD(wurl.size()), 0, &parts)) return false;
  // Only HTTPS is ever asked for, whatever a URL says.
  if (parts.nScheme != INTERNET_SCHEME_HTTPS || !parts.lpszHostName || parts.dwHostNameLength == 0)
    return false;

  Fetch* f = new Fetch;
  f->host.assign(parts.lpszHostName, parts.dwHostNameLength);
  f->path = parts.lpszUrlPath ? std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) : L"/";
  if (parts.lpszExtraInfo) f->path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (f->path.empty()) f->path = L"/";
  f->port = parts.nPort;
  f->limit = limit;
  const win::ScopedHandle thread(f->done ? CreateThread(nullptr, 0, fetch_thread, f, 0, nullptr)
                                         : nullptr);
  if (!thread) {
    delete f;
    return false;
  }

  bool ok = false;
  if (WaitForSingleObject(f->done.get(), deadline_ms) == WAIT_OBJECT_0) {
    ok = f->ok;
    if (ok) bytes.swap(f->bytes);
  } else {
    InterlockedExchange(&f->given_up, 1);
    f->close_all();
  }
  status = int(InterlockedCompareExchange(&f->status, 0, 0));
  f->release();
  return ok;
}

}  // namespace ks::tray
