#!/usr/bin/env bash
# The layers include only downwards (docs/architecture.md): each source's
# includes of our own must come from its own layer or one it may use.
set -euo pipefail
cd "$(dirname "$0")/../services/desktop"
declare -A may=(
  [base]="base"
  [platform]="base platform"
  [sync/store]="base platform sync/store"
  [sync/scan]="base platform sync/store sync/scan"
  [sync/net]="base platform sync/store sync/net"
  [sync]="base platform sync/store sync/scan sync/net sync"
  # Diagnostics: the doctor's checks, the reports and the support bundle,
  # made of what the engine knows.
  [sync/diag]="base platform sync/store sync/scan sync/net sync sync/diag"
  [window]="base platform sync/store sync/scan sync/net sync sync/diag window"
  # The window module's GTK shell and the program's way into the window.
  [window/gtk]="base platform sync/store sync/scan sync/net sync sync/diag window window/gtk"
  [window/entry]="base platform sync/store sync/scan sync/net sync sync/diag window window/entry"
  [terminal]="base platform sync/store sync/scan sync/net sync sync/diag terminal"
)
bad=0
for layer in "${!may[@]}"; do
  for file in "$layer"/*.cc "$layer"/*.h; do
    [ -e "$file" ] || continue
    case $file in *_test.cc) continue ;; esac
    while IFS= read -r inc; do
      # The room an include comes from: its folder, or the layer for a file
      # directly in a layer's folder.
      top=${inc%/*}
      if [[ " ${may[$layer]} " != *" $top "* ]]; then
        echo "$file includes $inc: $layer may include only ${may[$layer]}"
        bad=1
      fi
    done < <(sed -n 's/^#include "\([a-z_]*\/[^"]*\)".*/\1/p' "$file")
  done
done
# No system test outside the platform files: the core compiles alike
# everywhere (the window's core is every file directly in window/; its gtk/
# folder is the Linux shell itself).
if grep -nE '^#\s*if(def)?\s*.*(__linux__|__APPLE__|__MACH__|_WIN32)' \
    base/* sync/*.* sync/*/* window/*.* window/entry/* terminal/*; then
  echo "system conditionals belong in platform/ files"
  bad=1
fi
if [ $bad = 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
exit $bad
