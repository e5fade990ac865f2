#pragma once

// The names of users, for telling the operator who owns a file
// or whom a run runs as: "bbs (uid 999)" says more than "user 999". Read
// from /etc/passwd directly, never through the name service,
// so that the static program links none of it and a run asks no daemon.

#include <cstdint>
#include <string>

namespace borderwright::host {

/// The name of user `uid` in /etc/passwd, or empty when it has none there
/// (or the file cannot be read).
std::string UserName(std::uint32_t uid);

/// The name of the account numbered `id` in `database`, a file of lines
/// `name:password:id:...` as /etc/passwd and /etc/group are; empty when
/// none has it.
std::string AccountName(const std::string& database, std::uint32_t id);

}  // namespace borderwright::host
