#!/usr/bin/env bash
# Checks the alert rules shipped for thermivexd: promtool reads them without
# a lint warning, their unit tests pass, and every alert of the rules has a
# test that shows it firing, so that a new alert cannot ship untested.
#
#     check-alert-rules.sh PROMTOOL RULES_FILE TEST_FILE
set -euo pipefail

promtool=$1
rules=$2
tests=$3

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

"$promtool" check rules --lint=all --lint-fatal "$rules" || fail "promtool does not accept $rules"
"$promtool" test rules "$tests" || fail "the unit tests of the rules fail"

alerts=$(sed -nE 's/^[[:space:]]*-[[:space:]]*alert:[[:space:]]*([A-Za-z0-9_]+).*/\1/p' "$rules")
[ -n "$alerts" ] || fail "no alert found in $rules"
# An alert's test cases follow its "alertname:" line; one that expects it
# firing has exp_labels before the next case or test.
fired=$(awk '
    /^[[:space:]]*(- )?alertname:/ { name = $NF; next }
    /^[[:space:]]*- (eval_time|name):/ { name = "" }
    /exp_labels:/ && name != "" { print name }
' "$tests" | sort -u)
for alert in $alerts; do
    grep -qxF "$alert" <<<"$fired" || fail "no test shows $alert firing"
    echo "$alert: tested"
done
