#include "app/Program.h"

#include "app/Extraction.h"
#include "runtime/Run.h"

void runKelmbrix(Run& run) {
  startProgram(run);
  runExtraction();
}
