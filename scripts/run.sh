#!/usr/bin/env bash
# The main job: builds, makes a sample image and runs the support library's
# resize, ROI rasterisation, contour tracing and labelling on it, writing the
# results to out/; then writes the light modules' sample models and a
# generated image into out/ and runs every CPU light module library of the
# build, and the single-character and inspection modules, through ovhost on
# that image, printing for each one line on where its answer comes from and
# its JSON answer. It builds only the programs and libraries it runs.
#
#   scripts/run.sh                               the whole job
#   scripts/run.sh --modules BUILD OUT [W H]     only the module runs, on an
#                                                existing build, a W x H image
set -euo pipefail
cd "$(dirname "$0")/.."

# What the job runs: the demo, the tools, the module libraries and the
# back end the modules load at run time.
MAIN_TARGETS=(support_demo modeltool ovhost tql_backend_cpu ocr_module_cpu chardetect_module_cpu
              cnn_detect_module_cpu cnn_classify_module_cpu cnn_flaw_module_cpu
              kort_retrieval_module singlechar_module_cpu inspect_module_cpu)

# The answers are those the generated sample models were built to give (for
# OCR and classification the same for any image): no trained network ships.
declare -A SOURCES=(
  [libKORTOcrDlModuC.so]='models/ocr.bin reads "LOT42"'
  [libKORTCnnCharDetectModuC.so]='models/chardetect.bin gives class scores 0.2 and 0.9'
  [libKORTCnnDetectModuC.so]='models/detect.bin finds class "nut" through a fixed head'
  [libKORTCnnClassifyModuC.so]='models/classify.bin scores "scratch" first of ok, scratch, stain, dent'
  [libKORTCnnFlawModuC.so]='models/flaw.bin gives class "a" (10) where the pixel is bright, "b" (20) where it is dark'
  [libKORTCnnRetrievalModuC.so]='models/retrieval.bin matches against a gallery of this image ("sample") and its negative'
  [libKORTCnnSingleCharDetectModuC.so]='models/singlechar.bin scores the characters "1" and "2"'
  [libKORTCnnInspectModuC.so]='models/inspect.bin rebuilds its input'
)

run_modules() {
  local build=$1 out=$2
  shift 2
  mkdir -p "$out"
  out=$(cd "$out" && pwd)
  local models=$out/models ovhost=$build/bin/ovhost lib=$build/lib
  "$build/bin/modeltool" "$out" "$@" >/dev/null

  # Library, then its parameters (NAME=TEXT, or @NAME=FILE for a binary value).
  local -a runs=(
    "libKORTOcrDlModuC.so LoadModelPath=$models/ocr.bin"
    "libKORTCnnCharDetectModuC.so LoadModelPath=$models/chardetect.bin"
    "libKORTCnnDetectModuC.so LoadModelPath=$models/detect.bin"
    "libKORTCnnClassifyModuC.so LoadModelPath=$models/classify.bin"
    "libKORTCnnFlawModuC.so LoadModelPath=$models/flaw.bin NeedOutputFlawName=b"
    # The gallery is built through the module's own commands, then matched.
    "libKORTCnnRetrievalModuC.so LoadModelPath=$models/retrieval.bin
       @SetRegisterImage=$models/retrieval_sample.reg GalleryRegister=sample
       @SetRegisterImage=$models/retrieval_other.reg GalleryRegister=negative
       SaveAsGalleryFile=$models/retrieval.gall LoadGalleryFilePath=$models/retrieval.gall
       TopClsK=2 MinSimilarity=0.01"
    "libKORTCnnSingleCharDetectModuC.so LoadModelPath=$models/singlechar.bin MaxObjNum=100
       TopNum=2 MinScore=0.15"
    "libKORTCnnInspectModuC.so LoadModelPath=$models/inspect.bin"
  )
  local failed=0 entry name
  for entry in "${runs[@]}"; do
    read -r -a words <<<"${entry//$'\n'/ }"
    name=${words[0]}
    [ -f "$lib/$name" ] || continue
    local -a args=(--module "$lib/$name" --image "$out/sample.png" --temp-dir "$out/temp"
                   --out-dir "$out/${name%.so}")
    local p
    for p in "${words[@]:1}"; do
      if [ "${p:0:1}" = @ ]; then args+=(--param-file "${p:1}"); else args+=(--param "$p"); fi
    done
    mkdir -p "$out/temp" "$out/${name%.so}"
    printf '%s: answer of a generated sample model built to give it: %s\n' "${name%.so}" \
      "${SOURCES[$name]}"
    printf '%s: ' "${name%.so}"
    "$ovhost" "${args[@]}" || failed=1
  done
  return $failed
}

if [ "${1:-}" = "--modules" ]; then
  shift
  run_modules "$@"
  exit
fi

scripts/setup.sh --packages-only
cmake --preset release
# Of the job's targets, those this build configures (the flaw module's needs a tool library
# that may be missing).
available=$(cmake --build --preset release --target help)
targets=()
for t in "${MAIN_TARGETS[@]}"; do
  grep -q "^$t: " <<<"$available" && targets+=("$t")
done
cmake --build --preset release --target "${targets[@]}"
mkdir -p out
build/release/bin/support_demo out
run_modules build/release out
