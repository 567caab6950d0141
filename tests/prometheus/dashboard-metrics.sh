#!/usr/bin/env bash
# Checks that a scrape of thermivexd serves every metric a Grafana dashboard
# asks for, so that no panel stays empty after a metric is renamed on
# either side.
#
#     dashboard-metrics.sh DASHBOARD_JSON METRICS_TEXT_FILE
#
# Reads the PromQL of the dashboard's queries and template variables (the
# "expr" and "query" strings) and takes from them every name that starts
# with thermivex_, and up. Each thermivex_ name must be the name of a sample
# in METRICS_TEXT_FILE, a Prometheus text exposition: a histogram's series
# are looked up as the dashboard names them, with their _bucket, _sum or
# _count suffix, so a histogram served as a summary or without one of them
# is caught. up is Prometheus's own series of a scrape, never in the
# exposition; it is listed but not looked up.
#
# Prints the names it checked; exits 1 naming each missing one, 2 on bad
# use or a dashboard without a single thermivex_ name.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 DASHBOARD_JSON METRICS_TEXT_FILE" >&2
    exit 2
fi
dashboard=$1
metrics=$2
for file in "$dashboard" "$metrics"; do
    [ -r "$file" ] || { echo "cannot read $file" >&2; exit 2; }
done

# A JSON string never spans lines, so each value is found on the line of
# its key. Escaped quotes inside are read as quotes; then the PromQL string
# literals (label values, which may hold any word) are dropped before the
# names are picked out.
# shellcheck disable=SC2016 # the backquotes are PromQL's, not the shell's
names=$(grep -oP '"(expr|query)"\s*:\s*"\K(?:[^"\\]|\\.)*' "$dashboard" |
    sed -e 's/\\"/"/g' -e 's/"\([^"\\]\|\\.\)*"//g' -e "s/'[^']*'//g" -e 's/`[^`]*`//g' |
    grep -oE '[A-Za-z_:][A-Za-z0-9_:]*' |
    grep -E '^(thermivex_.*|up)$' | sort -u || true)

if ! grep -q '^thermivex_' <<<"$names"; then
    echo "no thermivex_ metric in the queries of $dashboard" >&2
    exit 2
fi

# The names of the exposition's samples: each sample line starts with one,
# followed by its labels or its value. Comments, HELP and TYPE lines among
# them, start with # and name no sample.
served=$(sed -nE 's/^[[:space:]]*([A-Za-z_:][A-Za-z0-9_:]*).*/\1/p' "$metrics" | sort -u)

missing=0
while read -r name; do
    if [ "$name" = up ]; then
        echo "up (made by Prometheus, not looked up)"
    elif grep -qxF "$name" <<<"$served"; then
        echo "$name"
    else
        echo "MISSING: $name is used by the dashboard but not served" >&2
        missing=1
    fi
done <<<"$names"
exit "$missing"
