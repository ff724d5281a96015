#include "CWebApp.h"

#include <Wt/WServer.h>

int main(int argc, char** argv) {
  // The run function's status is the program's: 0 after a clean shutdown,
  // 1 when the server could not start.
  return Wt::WRun(argc, argv, Wt::ApplicationCreator(&createApplication));
}
