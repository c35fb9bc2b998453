#include <cstdio>
#include <string>
#include <vector>

#include "app/CommandLine.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (const auto answer = xydist::answerCommandLine(arguments)) {
    std::fputs(answer->standardOutput.c_str(), stdout);
    std::fputs(answer->standardError.c_str(), stderr);
    return answer->exitStatus;
  }
  std::fputs("xydist: the station's devices are not wired in yet\n", stderr);
  return 2;
}
