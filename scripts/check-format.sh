#!/usr/bin/env bash
# Fails, naming the files, when a C or C++ source differs from .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path ./build -prune -o -path ./run -prune -o \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print)
fi
format=$(command -v clang-format-14 || command -v clang-format)
bad=$(printf '%s\0' "${files[@]}" |
      xargs -0 -n 1 -P "$(nproc)" sh -c '"$0" --dry-run --Werror "$1" >/dev/null 2>&1 || echo "$1"' "$format" | sort)
if [ -n "$bad" ]; then
  echo "check-format: these files differ from .clang-format (make format, or $format -i FILE):" >&2
  echo "$bad" | sed 's/^/  /' >&2
  exit 1
fi
echo "check-format: ${#files[@]} files as .clang-format has them"
