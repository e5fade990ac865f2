#pragma once

// The users a test hands files to or runs a child as.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace borderwright::testing {

/// The user a child becomes before it runs anything.
struct UserIds {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups = {};  // the supplementary groups; none when empty
};

/// The user nobody with its own group and no other; fails the test and
/// gives nothing when the machine has no such user.
inline std::optional<UserIds> Nobody() {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) {
    ADD_FAILURE() << "no user nobody";
    return std::nullopt;
  }
  return UserIds{.uid = nobody->pw_uid, .gid = nobody->pw_gid};
}

/// The uid of the user nobody, for a file given away; its usual 65534 (after
/// the failure) when the machine has no such user.
inline uid_t NobodyUid() {
  const std::optional<UserIds> nobody = Nobody();
  return nobody.has_value() ? nobody->uid : 65534;
}

/// A user as a diagnostic names it, from the name service rather than the
/// program's own reading of /etc/passwd: "nobody (uid 65534)", or the
/// number alone for a user without a name.
inline std::string UserWords(uid_t uid) {
  const passwd* user = getpwuid(uid);
  if (user == nullptr) return std::to_string(uid);
  return std::string(user->pw_name) + " (uid " + std::to_string(uid) + ")";
}

/// The user nobody when the tests run as root; no change otherwise. For
/// refusals that root would pass.
inline std::optional<UserIds> NobodyWhenRoot() {
  if (geteuid() != 0) return std::nullopt;
  return Nobody();
}

}  // namespace borderwright::testing
