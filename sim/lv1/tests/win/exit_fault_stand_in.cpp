// In the LV1 stand-in's place for tests of the scenario runner: takes the same two arguments and
// ends its journal as the stand-in does, then does what its script's one word says:
//   linger    "done", then never exits (a stand-in that hangs on its way out)
//   crash     "done", then exits with code 3
//   stall     never ends its journal, never exits (a script that does not get to its end)
//   (none)    "done", then exits with code 0
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream script(argv[2]);
  std::string line, what;
  while (std::getline(script, line))
    for (const char* word : {"linger", "crash", "stall"})
      if (line.rfind(word, 0) == 0) what = word;
  FILE* journal = std::fopen(argv[1], "wb");
  if (!journal) return 2;
  std::fprintf(journal, "0.0 t1 script read\n");
  if (what != "stall") std::fprintf(journal, "0.1 t1 done\n");
  std::fclose(journal);
  if (what == "linger" || what == "stall") Sleep(INFINITE);
  return what == "crash" ? 3 : 0;
}
