#!/usr/bin/env bash
# Installs what is missing, builds the controller and starts it in run/.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
exec make run ARGS="$*"
