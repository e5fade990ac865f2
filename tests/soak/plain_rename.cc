// Linked into a second build of the program, borderwright_plain_rename, for
// the soak test alone: the write-back puts the new message file in place by
// the plain rename, as on a file system that cannot exchange two names, so
// that what that rename loses can be measured here. The shipped program
// never holds this file.

#include "host/replacement.h"

namespace {

[[maybe_unused]] const bool plain_rename_chosen = [] {
  borderwright::host::UseRenameMethod(borderwright::host::RenameMethod::kPlain);
  return true;
}();

}  // namespace
