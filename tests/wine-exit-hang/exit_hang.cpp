// A process whose exit hangs under Wine 8.0, with no code of Kestrune in it: threads wait
// in select() on a loopback UDP socket, over and over, while the main thread calls ExitProcess.
// ExitProcess ends the other threads one by one; one ended while ntdll holds its virtual-memory
// lock for it never lets go of that lock, and the exiting thread then waits for it for ever (in
// a futex wait). On Windows this program always ends at once.
//
//   exit_hang.exe [threads] [ms before ExitProcess] [events]
//
// With "events" the threads wait on an event instead of a socket (a control: that does not hang).
//
// It prints "exiting" just before ExitProcess; a run that printed it and is still alive a few
// seconds later has hung. tests/wine-exit-hang/run.sh counts such runs.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The same loop with an event in place of the socket: a wait that is not a socket poll.
DWORD WINAPI wait_forever(void*) {
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (;;) WaitForSingleObject(never, 1);
}

DWORD WINAPI poll_forever(void*) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return 1;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = 0;  // any free port: nothing is ever sent to it
  if (bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return 1;
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval wait{0, 1000};  // 1 ms: the thread is in and out of the wait all the time
    select(0, &readable, nullptr, nullptr, &wait);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 32;
  const DWORD ms = argc > 2 ? DWORD(std::atoi(argv[2])) : 200;
  const bool events = argc > 3 && std::strcmp(argv[3], "events") == 0;
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 2;
  for (int i = 0; i < threads; ++i)
    CloseHandle(
        CreateThread(nullptr, 0, events ? wait_forever : poll_forever, nullptr, 0, nullptr));
  Sleep(ms);
  std::printf("exiting\n");
  std::fflush(stdout);
  ExitProcess(0);
}
