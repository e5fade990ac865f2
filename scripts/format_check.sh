#!/usr/bin/env bash
# Fails when a C++ file of the repository is not in the project's format
# (.clang-format); `clang-format -i FILE` puts it right. Tables whose layout
# carries meaning stand between `// clang-format off` and `// clang-format on`.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cc' '*.h')
clang-format --dry-run -Werror "${files[@]}"
echo "format check: ${#files[@]} files in the project's format"
