# The Debian packages that building and testing Borderwright need, in one
# place for scripts/test.sh and .ci/run. Sourced, not run.

# What configuring and building needs: the compiler, CMake and make, and
# GoogleTest, which the build looks for since it builds the suites too.
borderwright_build_packages=(cmake make g++ libgtest-dev)

# What scripts/test.sh needs to run the suites as well: tmux for what a
# terminal shows, strace for the fault runs, util-linux's setpriv for the
# runs as an ordinary user, acl's setfacl for the ACLs a replacement keeps.
borderwright_test_packages=("${borderwright_build_packages[@]}" tmux strace util-linux acl)

# What .ci/run needs on top: Ninja for the sanitizer build, clang 16 and its
# runtime for the fuzz targets, Google Benchmark so that the benchmarks are
# built, groff and man-db for the manual page check, systemd for
# systemd-analyze and the unit check, valgrind for memcheck, clang-format
# for the format check, hyperfine for the timings of bench/; debhelper,
# dpkg-dev and lintian for the Debian package (its Build-Depends are the
# test packages above).
borderwright_ci_packages=(ninja-build clang-16 libclang-rt-16-dev libbenchmark-dev
                          groff-base man-db systemd valgrind clang-format
                          hyperfine debhelper dpkg-dev lintian)

# install_missing_packages WHO PACKAGE...: installs those of the packages
# that are missing. As root it runs apt-get (its update only when something
# is missing); otherwise it prints the one command that installs them and
# fails, so that nothing runs half set up. WHO names the caller in that
# message.
install_missing_packages() {
  local who=$1 package
  shift
  # Elsewhere than on Debian there is nothing to ask: the build says what
  # it misses.
  command -v dpkg-query >/dev/null || return 0
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  if ((EUID != 0)); then
    echo "$who: missing Debian packages; install them as root with:" >&2
    echo "apt-get install -y ${missing[*]}" >&2
    return 1
  fi
  echo "$who: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
}
