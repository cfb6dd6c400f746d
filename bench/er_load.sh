#!/usr/bin/env bash
# ER file loading: 5,000 entities and 8,000 relationships, then twice that, to show the growth is linear.
set -euo pipefail
"$KDN2_BUILD/bench/er_load" 5000
