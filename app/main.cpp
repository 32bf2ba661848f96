#include "app/Extraction.h"
#include "host/SystemHost.h"
#include "runtime/Termination.h"

int main(int argc, char** argv) {
  SystemHost host(argc, argv);
  startProgram(host.services());
  runExtraction();
}
