#!/bin/sh
# Checks that includes run one way through the layers: a folder includes only from itself
# and from the folders below it. Prints every offending include and fails if there is one.
#   platform < core < record < dsp < formats, measurement < restoration < spatial < engine < app < cli
# (the command line uses the settings store of app/, which needs only QtCore)
set -eu
cd "$(dirname "$0")/.."
rank() {
    case "$1" in
        platform) echo 0 ;; core) echo 1 ;; record) echo 2 ;; dsp) echo 3 ;;
        formats | measurement) echo 4 ;; restoration) echo 5 ;; spatial) echo 6 ;; engine) echo 7 ;;
        app) echo 8 ;; cli) echo 9 ;; *) echo 99 ;;
    esac
}
bad=0
for dir in platform core record dsp formats measurement restoration spatial engine app cli; do
    [ -d "$dir" ] || continue
    mine=$(rank "$dir")
    # Every quoted include of the folder, as "file:folder".
    for hit in $(grep -rHo '^#include "[a-z]*/' --include='*.h' --include='*.cpp' "$dir" |
                 sed 's/#include "//; s#/$##'); do
        file=${hit%%:*}
        dep=${hit##*:}
        [ "$dep" = "$dir" ] && continue
        theirs=$(rank "$dep")
        if [ "$theirs" -ge "$mine" ]; then
            echo "layer violation: $file includes from $dep/"
            bad=1
        fi
    done
done
[ "$bad" -eq 0 ] && echo "includes run one way through the layers"
exit "$bad"
