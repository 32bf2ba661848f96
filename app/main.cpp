#include <memory>

#include "app/Program.h"
#include "host/SystemHost.h"
#include "runtime/Run.h"

int main(int argc, char** argv) {
  SystemHost host(argc, argv);
  // On the heap: the run's read-ahead is larger than a stack frame should be.
  auto run = std::make_unique<Run>(host.services());
  runKelmbrix(*run);
}
