#!/usr/bin/env bash
# The HTML report of a run, loaded in a real browser: headless Chromium opens the page, its own
# script reports the marks it drew, and a screenshot of it is kept as a test artefact in WORK_DIR.
# Skips, saying so, only where Chromium is not installed (tools/install-deps --browser installs it).
# Usage: ReportBrowserTest.sh QUAVERTELL DEMO.oda WORK_DIR
set -euo pipefail
quavertell=$1
archive=$2
work=$3
browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
    echo "SKIPPED: Chromium is not installed here (tools/install-deps --browser installs it)"
    exit 77
fi
mkdir -p "$work"
rm -rf "$work/profile" "$work/report.html" "$work/report-screenshot.png"
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# Two commands, one busy; one cut off by a stop; a start and one more: 4 commands, 3 results, and
# the agent's start, the stop, the start and the stop at the end.
printf 'play 0 --no-wait\nplay 1\nwait\nplay 3 --no-wait\nwait 300\nstop\nstart\nplay 1\n' > "$work/steps.txt"
"$quavertell" play -q --archive "$archive" --script "$work/steps.txt" --report "$work/report.html" > /dev/null || true
[ -s "$work/report.html" ] || { fail "no report written"; exit 1; }
# Self-contained: nothing is fetched from anywhere.
! grep -Eq '<script[^>]* src=|<link |https?://|<img ' "$work/report.html" || fail "the page refers to something outside it"

flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync "--user-data-dir=$work/profile")
[ "$(id -u)" -ne 0 ] || flags+=(--no-sandbox)
dom=$(timeout 120 "$browser" "${flags[@]}" --dump-dom "file://$work/report.html" 2>/dev/null) || fail "Chromium failed to load the page"
drawn=$(grep -o '<p id="drawn"[^>]*>' <<<"$dom" || true)
for want in 'data-marks="11"' 'data-commands="4"' 'data-results="3"' 'data-lifecycle="4"'; do
    [[ $drawn == *"$want"* ]] || fail "the page's script did not report $want: '$drawn'"
done
grep -q 'STATUS_BUSY\|commands sent' <<<"$dom" || fail "the summary is not on the page"

timeout 120 "$browser" "${flags[@]}" --window-size=1280,760 "--screenshot=$work/report-screenshot.png" \
    "file://$work/report.html" > /dev/null 2>&1 || fail "Chromium could not take the screenshot"
[ -s "$work/report-screenshot.png" ] || fail "no screenshot"
echo "screenshot: $work/report-screenshot.png"
[ "$failures" -eq 0 ]
