// borderwright-border: makes a border file from a border drawn in UTF-8,
// and draws a border file back (see border_command.h).

#include "run/border_command.h"

int main(int argc, char** argv) {
  return borderwright::RunBorderCommand(argc, argv);
}
