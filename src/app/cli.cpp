#include "app/cli.h"

#include <cstdio>

namespace qv::app {

int main_entry(int, char**) {
  std::fputs("error: not built yet\n", stderr);
  return 1;
}

}  // namespace qv::app
