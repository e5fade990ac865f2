#pragma once

// Which way a channel's file is opened: for reading it from its start, or
// for writing it anew. A header of its own, so that finding a file's name
// on the host needs nothing of the channels themselves.

namespace borderwright {

enum class OpenMode { Input, Output };

}  // namespace borderwright
