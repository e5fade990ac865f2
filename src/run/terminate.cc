#include "run/terminate.h"

#include "console/text_console.h"
#include "host/lock.h"
#include "textfile/channel_table.h"

namespace borderwright {

int Terminate(std::source_location where) {
  // Closing the message file's channel is what puts the framed message in
  // place of the old one; the lock is kept until then, so no other run sees
  // a half-finished write-back.
  CloseAll(where);
  host::UnlockWorkingDirectory();
  EndConsole();
  return 0;
}

}  // namespace borderwright
