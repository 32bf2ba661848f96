#include "app/Extraction.h"
#include "host/posix/PosixHost.h"
#include "runtime/Termination.h"

int main(int argc, char** argv) {
  PosixHost host(argc, argv);
  startProgram(host);
  runExtraction();
}
