#!/usr/bin/env bash
# Checks dashboard-metrics.sh against the shipped dashboard and a scrape of
# the service that serves every metric (thermivexd-metrics.prom): it passes
# that scrape, names each metric taken out of it, and reads only metric
# names, not words inside label values.
#
#     dashboard-metrics-selftest.sh DASHBOARD_JSON
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
check=$here/dashboard-metrics.sh
complete=$here/thermivexd-metrics.prom
dashboard=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

"$check" "$dashboard" "$complete" >"$work/used" 2>"$work/errors" ||
    { cat "$work/used" "$work/errors" >&2; fail "the complete scrape does not pass"; }
# Every metric the service serves has its panel; the histogram is read
# through its buckets.
for name in thermivex_value thermivex_value_limit thermivex_module_up thermivex_unit_up \
    thermivex_poll_errors_total thermivex_last_reading_timestamp_seconds \
    thermivex_answer_latency_seconds_bucket; do
    grep -qxF "$name" "$work/used" || fail "the dashboard shows no $name"
done
grep -q "^up " "$work/used" || fail "the dashboard does not show whether Prometheus reaches the service"

# Each name the dashboard uses, taken out of the scrape, is reported, and
# no other. Its HELP and TYPE lines stay, as for a family without series;
# longer names that begin with it (thermivex_value_limit after
# thermivex_value) stay too and must not stand in for it.
checked=0
while read -r name; do
    [ "$name" = "up (made by Prometheus, not looked up)" ] && continue
    grep -vE "^${name}[{ ]" "$complete" >"$work/without.prom"
    status=0
    "$check" "$dashboard" "$work/without.prom" >/dev/null 2>"$work/errors" || status=$?
    [ "$status" -eq 1 ] || fail "without $name the check ends with $status, not 1"
    grep -qxF "MISSING: $name is used by the dashboard but not served" "$work/errors" ||
        fail "without $name the check says: $(cat "$work/errors")"
    [ "$(wc -l <"$work/errors")" -eq 1 ] ||
        fail "without $name the check names more: $(cat "$work/errors")"
    checked=$((checked + 1))
done <"$work/used"
[ "$checked" -ge 7 ] || fail "only $checked names were taken out one by one"

# Label values, in either kind of quotes, are not metric names, while a
# template variable's query (a string inside a "query" object) is read.
cat >"$work/labels.json" <<'EOF'
{
  "panels": [
    {"targets": [{"expr": "thermivex_value{property=\"thermivex_in_a_label\", module='thermivex_quoted'} * on() group_left up{job=\"thermivex\"}"}]}
  ],
  "templating": {"list": [{"query": {"query": "label_values(thermivex_module_up{unit=~\"$unit\"}, module)"}}]}
}
EOF
"$check" "$work/labels.json" "$complete" >"$work/used" 2>"$work/errors" ||
    { cat "$work/errors" >&2; fail "label values were taken for metric names"; }
printf '%s\n' thermivex_module_up thermivex_value "up (made by Prometheus, not looked up)" |
    diff - "$work/used" >&2 || fail "the names read from the queries are not the three expected"

# A dashboard whose queries name no metric of the service is refused
# rather than passed.
echo '{"panels": [{"targets": [{"expr": "node_load1"}]}]}' >"$work/foreign.json"
status=0
"$check" "$work/foreign.json" "$complete" >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "a dashboard without thermivex_ metrics ends with $status, not 2"

echo "PASS"
