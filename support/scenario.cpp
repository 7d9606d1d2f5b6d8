// SPDX-License-Identifier: MIT
// Running the disinfector in-process.
#include "support/scenario.h"

namespace tsvr::test {

// Runs the disinfector on the fakes and turns the exception that ends a run into a number: the
// exit code, kPowerCut or kEndless.
Scenario::Scenario()
    : disinfector(std::make_unique<Disinfector>(Machine{disk, dos, console, keys, &disk})) {}

int Scenario::Run(const std::string& tail) {
  try {
    disinfector->Start(tail);
  } catch (const ExitCalled& exit) {
    return exit.code;
  } catch (const PowerCut&) {
    return kPowerCut;
  } catch (const TooManyTransfers&) {
    return kEndless;
  }
}

}  // namespace tsvr::test
