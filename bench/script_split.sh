#!/usr/bin/env bash
# Splits a generated 30 MB script and prepares every statement as /RUNSQL does (pseudo-commands, parameter binding,
# colon-digit escape), at 3, 10 and 30 MB, beside a quote-aware byte loop over the same text.
set -euo pipefail
"$KDN2_BUILD/bench/script_split" 30
