#!/usr/bin/env bash
# The manual page formats without a warning and names every settings key and environment
# variable the code reads, so that a new one cannot go undocumented.
#   manual-page.sh <source dir> <page>
set -euo pipefail
source_dir=$1 page=$2

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "manual page: $warnings" >&2; exit 1; }

# Settings keys and variables are the code's *Key constants and its getenv calls.
names=$(grep -rhoE --include='*.h' --include='*.cpp' \
  'constexpr (const )?char( \*| )[A-Za-z]*Key(\[\])? = "[^"]+"|getenv\("[^"]+"\)' \
  "$source_dir/ZVK7210" "$source_dir/Shared" "$source_dir/ZVKDevice" | sed 's/.*"\([^"]*\)".*/\1/' | sort -u)
[ -n "$names" ] || { echo "manual page: found no settings keys in the code" >&2; exit 1; }
missing=0
for name in $names; do
  if ! grep -qF -- "$name" "$page"; then
    echo "manual page: $page does not name $name" >&2
    missing=1
  fi
done
[ "$missing" = 0 ] || exit 1
echo "manual page: names all $(wc -w <<<"$names") keys and variables"
