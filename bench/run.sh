#!/usr/bin/env bash
# Benchmarks, not tests.  Builds the shipped build type into build-bench/
# and measures korvelt against the three-step floor, cp+tr+mv and the
# floor's pass (bench/measure.py), on ext4, on xfs and btrfs images it
# makes and on tmpfs; a tree of small files against the floor loop, perl
# -pi and dos2unix's tools on ext4 and tmpfs, and by several processes at
# once; start-up and the crowded directory; then KORVELT.COM in DOSBox
# (bench/dosbox.sh).  Each goal is printed with its figure and "met" or
# "NOT MET", and all of them again at the end.
#
#   bash bench/run.sh [--no-gib] [--sizes LIST] [--fs LIST] [--runs N]
#                     [--names N] [--tree-files N] [--no-tree] [--no-dos]
#                     [--no-linux]
#
#   --no-gib     leave out the 1 GiB files (they need about 8 GiB of disk)
#   --sizes L    sizes in MiB, default 16,256,1024 (on tmpfs 1 GiB is left
#                out: it is memory)
#   --fs L       file systems, default ext4,xfs,btrfs,tmpfs; xfs and btrfs
#                are images made under /var/tmp and mounted through a loop
#                device (root only; their tools are installed when
#                missing); tmpfs is /dev/shm where it is one, else one
#                mounted for the run (root only)
#   --runs N     rounds of paired runs for each comparison (default 7)
#   --names N    names in the crowded directory (default 50000)
#   --tree-files N  files of 4 KiB in the tree (default 2000)
#   --no-tree    leave out the tree of small files
#   BENCH_DIR    where ext4's work files go (default /tmp; its file system
#                is printed, since it decides much of the result)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-bench"
sizes=16,256,1024
systems=ext4,xfs,btrfs,tmpfs
runs=7
names=50000
tree=1
tree_files=2000
dos=1
linux=1
while [ $# -gt 0 ]; do
  case $1 in
    --no-gib) sizes=16,256 ;;
    --sizes) sizes=$2; shift ;;
    --fs) systems=$2; shift ;;
    --runs) runs=$2; shift ;;
    --names) names=$2; shift ;;
    --tree-files) tree_files=$2; shift ;;
    --no-tree) tree=0 ;;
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

# A tmpfs to work on: /dev/shm where it is one, else one of the run's own.
tmpfs_base() {
  if [ "$(findmnt -no FSTYPE -T /dev/shm 2>/dev/null)" = tmpfs ] && [ -w /dev/shm ]; then
    echo /dev/shm
    return 0
  fi
  if [ "$(id -u)" != 0 ]; then
    echo "not root and no tmpfs on /dev/shm: no tmpfs figures" >&2
    return 0
  fi
  local m
  m=$(mktemp -d /var/tmp/korvelt-bench-tmpfs-XXXXXX)
  if ! mount -t tmpfs -o size=12g tmpfs "$m" 2>/dev/null; then
    echo "tmpfs could not be mounted" >&2
    rm -rf "$m"
    return 0
  fi
  echo "$m"
}

# dos2unix's tools are a timed peer of the tree: Debian's package.
if [ $linux = 1 ] && [ $tree = 1 ] && ! command -v unix2mac >/dev/null && [ "$(id -u)" = 0 ]; then
  echo "installing dos2unix for the tree's peers" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq dos2unix >/dev/null 2>&1 || true
fi

if [ $linux = 1 ]; then
  first=1
  for kind in ${systems//,/ }; do
    if [ "$kind" = ext4 ]; then
      base=${BENCH_DIR:-/tmp}
    elif [ "$kind" = tmpfs ]; then
      base=$(tmpfs_base)
      [ -n "$base" ] || continue
      [ "$base" = /dev/shm ] || mounts+=("$base")
    else
      base=$(make_image "$kind")
      [ -n "$base" ] || continue
      mounts+=("$base")
    fi
    # An 8.3 name, so that the emulated PC names every path by its own name.
    work=$(mktemp -d "$base/KBXXXXXX")
    here_sizes=$sizes
    if [ "$kind" = tmpfs ]; then
      here_sizes=$(echo ",$sizes," | sed 's/,1024,/,/; s/^,//; s/,$//')
    fi
    free_kib=$(df --output=avail -k "$work" | tail -1)
    if [[ ,$sizes, == *,1024,* ]] && [ "$free_kib" -lt $((8 * 1024 * 1024)) ]; then
      echo "less than 8 GiB free under $work: the 1 GiB files are left out"
      here_sizes=$(echo ",$sizes," | sed 's/,1024,/,/; s/^,//; s/,$//')
    fi
    extras=()
    [ $first = 1 ] && extras=(--extras)
    if [ $tree = 1 ] && { [ "$kind" = ext4 ] || [ "$kind" = tmpfs ]; }; then
      extras+=(--tree --tree-files "$tree_files")
      [ $first = 1 ] && extras+=(--parallel)
    fi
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
