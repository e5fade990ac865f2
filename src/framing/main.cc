/*
 * Runs start-up, then the sequence; a RunError out of RunSequence becomes the exit code
 * ReportRunError returns.
 */
#include <new>

#include "failure/messages.h"
#include "failure/report.h"
#include "failure/run_error.h"
#include "failure/terminate.h"
#include "framing/run_sequence.h"

int main() {
  using namespace borderwright;
  StartUp();
  try {
    return RunSequence();
  } catch (const RunError& error) {
    return ReportRunError(error);
  }
}
