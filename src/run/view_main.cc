// borderwright-view: shows code page 437 text in UTF-8 (see
// border_command.h).

#include "run/border_command.h"

int main(int argc, char** argv) {
  return borderwright::RunViewCommand(argc, argv);
}
