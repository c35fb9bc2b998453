#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("xydist 0.1.0");
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::puts("usage: xydist\nMeasuring station: reads points from the instrument on XYDIST_COM1 and reports\n"
              "coordinates, distances and their average on the terminal and the printer (XYDIST_LPT1).");
    return 0;
  }
  std::fputs("usage: xydist [--help | --version]\n", stderr);
  return 2;
}
