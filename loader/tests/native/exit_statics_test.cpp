// Nothing of the loader's or the console modules' is destroyed at the process's end, and no
// status block or loader block is unmapped there: a static object with a destructor registers it
// with the runtime (atexit), which runs it at DLL_PROCESS_DETACH, also when the process ends; by
// then the other threads are gone, possibly in the middle of holding what freeing and unmapping
// need. Reads the Windows build's libraries with the cross binutils: the functions registered for
// the end (__tcf_*) and what they call.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>

namespace {

const std::string kWindowsBuild = KS_WINDOWS_BUILD;

std::string disassembly(const std::string& library) {
  std::string out;
  FILE* p = popen(("x86_64-w64-mingw32-objdump -dr -C '" + library + "' 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

struct ExitWork {
  std::set<std::string> registering;                   // objects that call atexit
  std::map<std::string, std::set<std::string>> calls;  // object -> what its __tcf_* call
};

// Per object file of the library: whether it registers anything for the end, and the symbols
// its exit functions refer to.
ExitWork exit_work(const std::string& dump) {
  static const std::regex object(R"(^(\S+\.obj):\s+file format)");
  static const std::regex function(R"(^[0-9a-f]+ <(.*)>:$)");
  ExitWork w;
  std::string obj, fn;
  size_t at = 0;
  while (at < dump.size()) {
    size_t end = dump.find('\n', at);
    if (end == std::string::npos) end = dump.size();
    const std::string line = dump.substr(at, end - at);
    at = end + 1;
    std::smatch m;
    if (std::regex_search(line, m, object)) {
      obj = m[1];
      continue;
    }
    if (std::regex_match(line, m, function)) {
      fn = m[1];
      continue;
    }
    if (line.find("IMAGE_REL_AMD64") == std::string::npos) continue;
    const std::string target = line.substr(line.rfind('\t') + 1);
    if (target == "atexit") w.registering.insert(obj);
    if (fn.rfind("__tcf_", 0) == 0) w.calls[obj].insert(target);
  }
  return w;
}

class ExitStatics : public ::testing::Test {
protected:
  void SetUp() override {
    if (!exists(kWindowsBuild + "/CMakeCache.txt"))
      GTEST_SKIP() << "no Windows build configured at " << kWindowsBuild;
  }
  ExitWork of(const std::string& library) {
    const std::string path = kWindowsBuild + "/" + library;
    EXPECT_TRUE(exists(path)) << "build the Windows tree first: " << path;
    const std::string dump = disassembly(path);
    EXPECT_NE(dump.find("file format pe-x86-64"), std::string::npos) << dump.substr(0, 400);
    return exit_work(dump);
  }
};

// The loader and what the console modules are made of: the framework, both drivers, the os layer.
TEST_F(ExitStatics, NothingRegistersWorkForTheProcesssEnd) {
  for (const char* library :
       {"loader/libks_loader.a", "bridge/libks_bridge.a", "desk/wing/libks_desk_wing.a",
        "desk/x32/libks_desk_x32.a", "os/libks_os.a"}) {
    const ExitWork w = of(library);
    for (const std::string& obj : w.registering)
      ADD_FAILURE() << "a static with a destructor in " << library << " " << obj
                    << ": keep it in a StaticObject (os/static_object.h)";
  }
}

TEST_F(ExitStatics, NoSharedMemoryIsUnmappedAtTheProcesssEnd) {
  for (const char* library :
       {"loader/libks_loader.a", "bridge/libks_bridge.a", "desk/wing/libks_desk_wing.a",
        "desk/x32/libks_desk_x32.a", "os/libks_os.a"}) {
    for (const auto& [obj, targets] : of(library).calls)
      EXPECT_EQ(targets.count("ks::SharedMemory::~SharedMemory()"), 0u)
          << library << " " << obj << " destroys a SharedMemory at the process's end";
  }
}

}  // namespace
