#!/usr/bin/env bash
# Benchmarks, not tests.  Builds the shipped build type into build-bench/
# and measures korvelt against the three-step floor, cp+tr+mv and the
# floor's pass (bench/measure.py), on ext4 and on xfs and btrfs images it
# makes, then KORVELT.COM in DOSBox (bench/dosbox.sh).  Each goal is
# printed with its figure and "met" or "NOT MET", and all of them again at
# the end.
#
#   bash bench/run.sh [--no-gib] [--sizes LIST] [--fs LIST] [--runs N]
#                     [--names N] [--no-dos] [--no-linux]
#
#   --no-gib     leave out the 1 GiB files (they need about 8 GiB of disk)
#   --sizes L    sizes in MiB, default 16,256,1024
#   --fs L       file systems, default ext4,xfs,btrfs; xfs and btrfs are
#                images made under /var/tmp and mounted through a loop
#                device (root only; their tools are installed when missing)
#   --runs N     rounds of paired runs for each comparison (default 7)
#   --names N    names in the crowded directory (default 50000)
#   BENCH_DIR    where ext4's work files go (default /tmp; its file system
#                is printed, since it decides much of the result)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-bench"
sizes=16,256,1024
systems=ext4,xfs,btrfs
runs=7
names=50000
dos=1
linux=1
while [ $# -gt 0 ]; do
  case $1 in
    --no-gib) sizes=16,256 ;;
    --sizes) sizes=$2; shift ;;
    --fs) systems=$2; shift ;;
    --runs) runs=$2; shift ;;
    --names) names=$2; shift ;;
    --no-dos) dos=0 ;;
    --no-linux) linux=0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done

# The build type scripts/run.sh and the tests use: what is shipped.
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVELT_DOS=$([ $dos = 1 ] && echo ON || echo OFF) >/dev/null
targets=(korvelt conversion_bench baseline_bench spawn_bench)
[ $dos = 1 ] && targets+=(korvelt_com dosbox_helpers)
cmake --build "$build" -j4 --target "${targets[@]}" >/dev/null

goals=$(mktemp)
mounts=()
cleanup() {
  for m in "${mounts[@]}"; do
    umount "$m" 2>/dev/null || true
    rm -rf "$m" "$m.img"
  done
  rm -f "$goals"
}
trap cleanup EXIT

# An image of one file system, mounted: prints the mount point, or nothing
# when it cannot be made here.
make_image() {
  local kind=$1 tool=mkfs.$1 package
  package=$([ "$kind" = xfs ] && echo xfsprogs || echo btrfs-progs)
  if [ "$(id -u)" != 0 ]; then
    echo "not root: no $kind image (loop devices need root)" >&2
    return 0
  fi
  if ! command -v "$tool" >/dev/null; then
    echo "installing $package for $tool" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$package" >/dev/null 2>&1 || true
  fi
  command -v "$tool" >/dev/null || { echo "no $tool: no $kind image" >&2; return 0; }
  local m
  m=$(mktemp -d /var/tmp/korvelt-bench-$kind-XXXXXX)
  truncate -s 12G "$m.img"
  if ! "$tool" -f -q "$m.img" >/dev/null 2>&1 || ! mount -o loop "$m.img" "$m" 2>/dev/null; then
    echo "$kind: the image could not be made or mounted" >&2
    rm -rf "$m" "$m.img"
    return 0
  fi
  echo "$m"
}

if [ $linux = 1 ]; then
  first=1
  for kind in ${systems//,/ }; do
    if [ "$kind" = ext4 ]; then
      base=${BENCH_DIR:-/tmp}
    else
      base=$(make_image "$kind")
      [ -n "$base" ] || continue
      mounts+=("$base")
    fi
    # An 8.3 name, so that the emulated PC names every path by its own name.
    work=$(mktemp -d "$base/KBXXXXXX")
    here_sizes=$sizes
    free_kib=$(df --output=avail -k "$work" | tail -1)
    if [[ ,$sizes, == *,1024,* ]] && [ "$free_kib" -lt $((8 * 1024 * 1024)) ]; then
      echo "less than 8 GiB free under $work: the 1 GiB files are left out"
      here_sizes=$(echo ",$sizes," | sed 's/,1024,/,/; s/^,//; s/,$//')
    fi
    extras=()
    [ $first = 1 ] && extras=(--extras)
    python3 "$top/bench/measure.py" --build "$build" --work "$work" --fs-kind "$kind" \
      --sizes "$here_sizes" --runs "$runs" --dir-names "$names" --goals-file "$goals" \
      "${extras[@]}" || echo "measure.py on $kind failed"
    rm -rf "$work"
    first=0
    echo
  done
fi
if [ $dos = 1 ]; then
  dos_out=$(mktemp)
  KORVELT_DOS_DIR="$build/dos" bash "$top/bench/dosbox.sh" | tee "$dos_out"
  sed -n 's/^    goal: \(.*\)/[DOSBox] \1/p' "$dos_out" >>"$goals"
  rm -f "$dos_out"
fi
echo
echo "== goals"
sed 's/^/  /' "$goals"
