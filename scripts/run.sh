#!/usr/bin/env bash
# The main job: builds, makes a sample image and runs the support library's
# resize, ROI rasterisation, contour tracing and labelling on it, writing the
# results to out/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
mkdir -p out
build/release/bin/support_demo out
