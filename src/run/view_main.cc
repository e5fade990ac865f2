// borderwright-view: shows code page 437 text in UTF-8 (see
// view_command.h).

#include "run/view_command.h"

int main(int argc, char** argv) {
  return borderwright::RunViewCommand(argc, argv);
}
