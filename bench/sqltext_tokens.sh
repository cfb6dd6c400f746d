#!/usr/bin/env bash
# GetSqlToken over a generated 100 MB script, beside a byte loop and memchr over the same buffer.
set -euo pipefail
"$KDN2_BUILD/bench/sqltext_tokens" 100
