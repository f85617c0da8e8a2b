#!/usr/bin/env bash
# The benchmark suite: builds in Release, makes seeded data sets in a
# temporary folder, runs every case side by side with its peer tool in
# alternating rounds (one warm-up round, then the measured ones), prints a
# table of medians and removes its data.
#
#   bash bench/run.sh            the full suite (about 15-25 minutes on 2 cores)
#   bash bench/run.sh --smoke    tiny data sets, one round, no goals judged
#   KAVRA_BENCH_BUILD_DIR=DIR    build in DIR (default build/bench-release)
#   options: --rounds N (measured rounds, default 5), --idle SECONDS (window
#            idle measurement, default 300), --keep (leave the data in place),
#            --idle-only (only the window idle case), --idle-files N (the
#            idle window's folder holds N files, default that of (d)),
#            --table-from RESULTS
#            [--idle-result PERCENT] (print the table of a results file kept
#            with --keep, e.g. of a run that had to be cut short),
#            --cases LIST (comma-separated: scan_b, scan_a, unchanged_a, upload_c,
#            pass_d, run_a, upload_sink, pass_sink, history, light, window_idle,
#            window_start, million, many; default all)
#            --many-before PROGRAM (many: the same rows also for another
#            build's kavra-desktop, e.g. a Release build of an earlier commit,
#            recorded beside ours as "before")
#            --light-only (only the light commands: `status` and an unchanged
#            `once` of this build against a -DKAVRA_WINDOW=OFF build)
#            --window-before PROGRAM (window_start: another build's
#            kavra-desktop to start side by side with this one, e.g. a
#            Release build of the commit before the window became a module;
#            without it the full suite leaves window_start out and --smoke
#            starts only this build's window)
#            --million-tree DIR (million: take the tree from DIR, made
#            beforehand with `kavra_bench_gen tree DIR/big 1000000 20240607`
#            and `kavra_bench_gen tree DIR/small 10 20240608`, the suite's own
#            seeds, on the same file system as the temporary folder; the
#            case moves DIR in and removes it)
#
# window_start: the window form (`kavra-desktop` with no subcommand, shown)
# started with a fresh configuration folder holding one connected folder, on
# an Xvfb display of our own with a D-Bus session of our own, timed from its
# start to its window's first painted page by bench/paint.cc
# (kavra_bench_paint), which watches the X server from outside, so that it
# measures any build the same way; then the program is ended.
#
# million: one run over a folder of a million small files (2,000 in --smoke),
# made once: an unchanged `once` (processor time and peak memory, against
# find's processor time), then `run` with its default interval started over
# the folder's ten other files (3 s in --smoke), the big tree moved in and, after a few
# passes, out again. Its resident memory between passes (VmRSS), the
# processor time of an unchanged pass and the bytes it writes per hour
# (write_bytes of /proc/PID/io over two passes, scaled) are taken while the
# tree is in; the folder must then be back to its ten files.
#
# many: the office file server, many folders in one configuration: 1,000
# folders of 100 files and 3,000 of 30 (40 x 10 and 60 x 5 in --smoke),
# each paired with the minimal sink (which wants nothing, so that the folders
# settle at once). An unchanged `once` (processor time against find's over
# the same tree), then `run` (its default interval; 3 s in --smoke): the
# processor time and bytes written of an unchanged pass (two passes, halved),
# its resident memory between passes and its inotify watches. For the first
# shape also the first sync to a sink that wants every file, timed against
# one curl process sending the same PUTs (throughput, goal at least 0.9x).
#
# Before every single run the data of that run is read once (cat to
# /dev/null), so both sides start with a warm page cache.
set -euo pipefail
# A python3 straight from the system: version-manager shims start slowly.
if [ -x /usr/bin/python3 ]; then python3() { /usr/bin/python3 "$@"; }; fi
micros() { local t=$EPOCHREALTIME; echo "${t/./}"; }
root=$(cd "$(dirname "$0")/.." && pwd)

smoke=0
rounds=5
idle=300
idle_set=0
keep=0
idle_only=0
light_only=0
table_from=
idle_result=
idle_files=
window_before=
million_tree=
many_before=
cases_wanted=all
while [ $# -gt 0 ]; do
  case $1 in
    --smoke) smoke=1 ;;
    --rounds) rounds=$2; shift ;;
    --idle) idle=$2; idle_set=1; shift ;;
    --keep) keep=1 ;;
    --idle-only) idle_only=1; idle_set=1 ;;
    --idle-files) idle_files=$2; shift ;;
    --light-only) light_only=1 ;;
    --table-from) table_from=$2; shift ;;
    --idle-result) idle_result=$2; shift ;;
    --cases) cases_wanted=$2; shift ;;
    --window-before) window_before=$2; shift ;;
    --million-tree) million_tree=$2; shift ;;
    --many-before) many_before=$2; shift ;;
    *) echo "usage: bash bench/run.sh [--smoke] [--rounds N] [--idle SECONDS] [--keep]" >&2; exit 2 ;;
  esac
  shift
done
if [ $smoke = 1 ]; then rounds=1; fi
if [ -n "$window_before" ]; then
  [ -x "$window_before" ] || { echo "--window-before: $window_before is not a program" >&2; exit 2; }
  window_before=$(cd "$(dirname "$window_before")" && pwd)/$(basename "$window_before")
fi
# Whether a case is among those asked for.
wanted_case() { [ "$cases_wanted" = all ] || [[ ",$cases_wanted," == *",$1,"* ]]; }

# Data set sizes: (a) tree, (b) log-normal, (c) one big file, (d) small files for a pass.
if [ $smoke = 1 ]; then
  a_files=2000; b_files=200; b_bytes=$((16 << 20)); c_bytes=$((64 << 20)); d_files=300
  m_files=2000; m_interval=3s
  many_sets="40x10 60x5"; many_interval=3s; many_wait=60
else
  a_files=100000; b_files=10000; b_bytes=$((1 << 30)); c_bytes=$((2 << 30)); d_files=10000
  m_files=1000000; m_interval=30s
  many_sets="1000x100 3000x30"; many_interval=30s; many_wait=900
fi
seed=20240601

# Prints the table of medians from the results file; fails when a case is missing.
print_table() {
python3 - "$results" "$smoke" "$d_files" "$idle_line" "$d_sent" "${m_files:-1000000}" <<'EOF'
import statistics, sys
results, smoke, d_files, idle, d_sent = sys.argv[1], sys.argv[2] == "1", int(sys.argv[3]), sys.argv[4], sys.argv[5]
m_files = int(sys.argv[6])
runs = {}
for line in open(results):
    f = line.split()
    if f[0] == "warmup":
        continue
    runs.setdefault((f[0], f[1]), []).append((float(f[2]), int(f[3]) if len(f) > 3 else None))

def secs(case, side):
    return [s for s, _ in runs.get((case, side), [])]

def fmt(v):
    return f"{v:.3f} s" if v < 100 else f"{v:.0f} s"

failed = []
missing = False
# case, label, peer side, peer label, goal text, ratio kind, limit
cases = [
    ("scan_b", "first scan of (b): walk and hash everything", "xargs", "`find -print0 \\| xargs -0 -P2 md5sum`", "time", 1.1),
    ("scan_b", "first scan of (b)", "rclone", "`rclone md5sum`", "time", 0.75),
    ("scan_a", "first scan of (a)", "xargs", "`find -print0 \\| xargs -0 -P2 md5sum`", "time", 1.1),
    ("unchanged_a", "unchanged pass over (a)", "find", "`find -type f -printf '%s %T@ %p\\n'`", "time", 1.5),
    ("upload_c", "upload of (c) in 4 MiB chunks", "curl", "one `curl -T` PUT (no `Expect: 100-continue`)", "throughput", 0.9),
    ("pass_d", f"first pass of (d), {d_files} small files ({d_sent} newest listed and sent)", "curl", f"one curl process sending the same {d_sent} PUTs over one connection", "throughput", 0.8),
    ("run_unchanged_a", "unchanged pass of `run` over (a), processor time per pass", "find", "`find -type f -printf '%s %T@ %p\\n'`, processor time", "time", 0.15),
    ("run_changed_a", "pass of `run` over (a) after one file changed (manifest, upload), processor time", "find", "`find -type f -printf '%s %T@ %p\\n'`, processor time", "time", 0.25),
    ("upload_c_sink", "upload of (c) in 4 MiB chunks to the minimal sink", "curl", "one `curl -T` PUT to the same sink", "throughput", 0.95),
    ("pass_d_sink", f"first pass of (d) to the minimal sink ({d_sent} sent)", "curl", f"one curl process sending the same {d_sent} PUTs to the sink", "throughput", 0.95),
    ("history_d_sink", f"first pass of (d) to the minimal sink ({d_sent} sent) with the delivery history, processor time", "nohistory", "the same pass without the history (KAVRA_BENCH_NO_HISTORY=1, a switch for this case only)", "time", 1.03),
    ("million_once", f"unchanged `once` over {m_files:,} files, processor time", "find", "`find -type f -printf '%s %T@ %p\\n'`, processor time", "time", 1.2),
    ("million_run", f"unchanged pass of `run` over {m_files:,} files, processor time", "find", "`find -type f -printf '%s %T@ %p\\n'`, processor time", "time", 0.15),
]
print()
print("| case | ours: median (min-max) | peer | peer: median (min-max) | ratio | goal | met? |")
print("|---|---|---|---|---|---|---|")
for case, label, side, plabel, kind, limit in cases:
    o, p = secs(case, "ours"), secs(case, side)
    if not o or not p:
        if case in ("scan_b", "scan_a", "unchanged_a", "upload_c", "pass_d"):
            print(f"| {label} | not run | {plabel} | | | | |")
        continue
    om, pm = statistics.median(o), statistics.median(p)
    if kind == "time":
        ratio = om / pm
        goal = f"≤ {limit}× time"
        met = ratio <= limit
    else:
        ratio = pm / om  # throughput ours / peer
        goal = f"≥ {limit}× throughput"
        met = ratio >= limit
    if not met:
        failed.append(label)
    verdict = "(smoke)" if smoke else ("yes" if met else "**no**")
    print(f"| {label} | {fmt(om)} ({fmt(min(o))}-{fmt(max(o))}) | {plabel} | {fmt(pm)} ({fmt(min(p))}-{fmt(max(p))}) | {ratio:.2f}× | {goal} | {verdict} |")

def peak(case):
    r = [k for _, k in runs.get((case, "ours"), []) if k]
    return max(r) / 1024 if r else None

# The light commands of the default build (which loads its window module only
# for the window) against the same commands of a build without any window.
def light(case, side, i):
    return [r[i] for r in runs.get((case, side), []) if r[i] is not None]

for case, label in [("light_status", "`status`, one folder"),
                    ("light_once", f"unchanged `once` of (d), {d_files} files")]:
    for kind, i, limit in [("processor time", 0, 1.05), ("peak memory", 1, 1.1)]:
        o, p = light(case, "default", i), light(case, "nowindow", i)
        if not o or not p:
            print(f"| {label}, {kind} | not run | `-DKAVRA_WINDOW=OFF` build | | | ≤ {limit}× | |")
            continue
        om, pm = statistics.median(o), statistics.median(p)
        show = (lambda v: f"{v * 1000:.1f} ms") if i == 0 else (lambda v: f"{v / 1024:.1f} MiB")
        ratio = om / pm
        met = ratio <= limit
        if not met:
            failed.append(f"{label}, {kind}")
        verdict = "(smoke)" if smoke else ("yes" if met else "**no**")
        print(f"| {label}, {kind} | {show(om)} ({show(min(o))}-{show(max(o))}) | same command, `-DKAVRA_WINDOW=OFF` build | {show(pm)} ({show(min(p))}-{show(max(p))}) | {ratio:.2f}× | ≤ {limit}× | {verdict} |")

# The window's start, this build ("after") against another ("before").
def window_row(case, label, goal):
    a, b = secs(case, "after"), secs(case, "before")
    if not a:
        print(f"| {label} | not run | build before the module (`--window-before`) | | | {goal or '–'} | |")
        return
    am = statistics.median(a)
    show = f"{fmt(am)} ({fmt(min(a))}-{fmt(max(a))})"
    if not b:
        print(f"| {label} | {show} | build before the module (`--window-before`) | not run | | {goal or '–'} | |")
        return
    bm = statistics.median(b)
    ratio = am / bm
    verdict = ""
    if goal:
        # No slower: a median at most the other's, or inside the spread of
        # the other's own runs.
        if ratio <= 1.0:
            verdict = "yes"
        elif am <= max(b):
            verdict = "yes (within noise)"
        else:
            verdict = "**no**"
            failed.append(label)
        if smoke:
            verdict = "(smoke)"
    print(f"| {label} | {show} | build before the module (`--window-before`) | {fmt(bm)} ({fmt(min(b))}-{fmt(max(b))}) | {ratio:.2f}× | {goal or '–'} | {verdict} |")

window_row("window_start", "window form: start to first painted page, one folder", "≤ 1.0× (no slower, within noise)")
if secs("window_map", "after"):
    window_row("window_map", "window form: start to window mapped (not yet painted)", None)

for case, label, limit in [("upload_c", "peak memory, uploading (c)", 32), ("unchanged_a", "peak memory, unchanged pass over (a)", 120)]:
    m = peak(case)
    if m is None:
        print(f"| {label} | not run | – | | | ≤ {limit} MiB | |")
        continue
    met = m <= limit
    if not met:
        failed.append(label)
    verdict = "(smoke)" if smoke else ("yes" if met else "**no**")
    print(f"| {label} | {m:.1f} MiB resident (largest of all rounds) | – | | | ≤ {limit} MiB | {verdict} |")
# The million-file case: memory against a fixed goal, in MB of 10^6 bytes.
for case, label in [("million_once", f"peak memory, unchanged `once` over {m_files:,} files"),
                    ("million_run", f"resident memory of `run` between passes, {m_files:,} files")]:
    r = [k for _, k in runs.get((case, "ours"), []) if k]
    if not r:
        continue
    mb = max(r) * 1024 / 1e6
    met = mb <= 250
    if not met:
        failed.append(label)
    verdict = "(smoke)" if smoke else ("yes" if met else "**no**")
    print(f"| {label} | {mb:.0f} MB ({max(r) / 1024:.1f} MiB) | – | | | ≤ 250 MB | {verdict} |")
# The office case: many folders in one configuration, ours (and an earlier
# build, when given) against find over the same tree.
for key in sorted({k[0] for k in runs if k[0].startswith("many_") and k[0].endswith("_once")}):
    shape = key[len("many_"):-len("_once")]
    folders, files = shape.split("x")
    label = f"{int(folders):,} folders x {files} files"
    find = secs(key, "find")
    for row, what, limit in [("once", "unchanged `once`, processor time", 1.2),
                             ("run", "unchanged pass of `run`, processor time", 0.5)]:
        for side in ("ours", "before"):
            o = secs(f"many_{shape}_{row}", side)
            if not o or not find:
                continue
            om, pm = statistics.median(o), statistics.median(find)
            ratio = om / pm if pm > 0 else float("inf")
            met = ratio <= limit
            if side == "ours" and not met:
                failed.append(f"{label}: {what}")
            verdict = "(smoke)" if smoke or side == "before" else ("yes" if met else "**no**")
            who = "" if side == "ours" else " (before)"
            print(f"| {label}: {what}{who} | {fmt(om)} | `find -printf` | {fmt(pm)} | {ratio:.2f}x | ≤ {limit}x | {verdict} |")
    for side in ("ours", "before"):
        r = [k for _, k in runs.get((f"many_{shape}_run", side), []) if k]
        w = secs(f"many_{shape}_write", side)
        n = secs(f"many_{shape}_watches", side)
        if not r:
            continue
        mb = max(r) * 1024 / 1e6
        met = mb <= 150
        if side == "ours" and not met:
            failed.append(f"{label}: resident memory")
        who = "" if side == "ours" else " (before)"
        extra = f"; {w[0] / 1e6:.2f} MB written a pass ({w[0] * 120 / 1e6:.0f} MB an hour at 30 s)" if w else ""
        extra += f"; {int(n[0]):,} inotify watches" if n else ""
        verdict = "(smoke)" if smoke or side == "before" else ("yes" if met else "**no**")
        print(f"| {label}: `run` resident memory between passes{who} | {mb:.0f} MB{extra} | – | | | ≤ 150 MB | {verdict} |")
    first, curl = secs(f"many_{shape}_first", "ours"), secs(f"many_{shape}_first", "curl")
    if first and curl:
        fm, cm = statistics.median(first), statistics.median(curl)
        ratio = cm / fm if fm > 0 else 0
        met = ratio >= 0.9
        if not met and not smoke:
            failed.append(f"{label}: first sync throughput")
        verdict = "(smoke)" if smoke else ("yes" if met else "**no**")
        print(f"| {label}: first sync to the minimal sink, throughput against one curl process | {fmt(fm)} | curl, the same PUTs | {fmt(cm)} | {ratio:.2f}x | ≥ 0.9x | {verdict} |")
grow = secs("million_grow", "ours")
if grow:
    met = min(grow) == 1
    if not met:
        failed.append("million: folder grown and shrunk back")
    print(f"| `run`: folder grown from 10 to {m_files:,} files and back, no restart | {'works' if met else 'FAILED'} | – | | | works | {'yes' if met else '**no**'} |")
if idle:
    v = float(idle)
    met = v <= 1.0
    if not met:
        failed.append("window idle")
    print(f"| window idle, unchanged {d_files}-file folder | {v:.2f} % of one core | – | | | ≤ 1 % | {'yes' if met else '**no**'} |")
elif not smoke:
    print("| window idle | not measured | – | | | ≤ 1 % | |")
print()
written = secs("million_write", "ours")
state_bytes = secs("million_state", "ours")
if written:
    line = f"`run` over the unchanged {m_files:,}-file folder writes {written[0] / 1e6:.1f} MB per hour"
    if state_bytes:
        line += f" (state file {state_bytes[0] / 1e6:.1f} MB, one write per pass at the 30 s interval: {state_bytes[0] * 120 / 1e6:.1f} MB per hour)"
    print(line)
    print()
if smoke:
    print("smoke mode: every case ran once on tiny data; goals are not judged" if not missing
          else "smoke mode: some cases did not run")
elif failed:
    print("goals not met: " + "; ".join(failed))
else:
    print("every goal measured was met")
sys.exit(1 if missing else 0)
EOF
}

if [ -n "$table_from" ]; then
  d_files=10000 d_sent=5000 results=$table_from idle_line=$idle_result
  print_table
  exit
fi

# --- Build -------------------------------------------------------------------

# KAVRA_BENCH_BUILD_DIR: a Release build folder made by someone else (the
# packages' one, for the smoke run in CI), built further here with the
# benchmark drivers and its other settings left as they are.
build=${KAVRA_BENCH_BUILD_DIR:-$root/build/bench-release}
echo "== building Release in ${build#"$root"/}"
release_flags=()
# -Wno-error=restrict: GCC 12 at -O3 reports a false -Wrestrict inside std::string.
[ -n "${KAVRA_BENCH_BUILD_DIR:-}" ] || release_flags=(-DCMAKE_CXX_FLAGS=-Wno-error=restrict)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVRA_BENCH=ON \
  "${release_flags[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target kavra_bench kavra_bench_gen kavra_bench_sink kavra-devserver kavra-desktop \
  $(wanted_case window_start && grep -q '^build bench/kavra_bench_paint:' "$build/build.ninja" && echo kavra_bench_paint) \
  | grep -v '^\[' || true
bench=$build/bench/kavra_bench
gen=$build/bench/kavra_bench_gen
sink=$build/bench/kavra_bench_sink
paint=$build/bench/kavra_bench_paint
devserver=$build/services/desktop/tools/kavra-devserver
desktop=$build/services/desktop/kavra-desktop
for b in "$bench" "$gen" "$sink" "$devserver"; do
  [ -x "$b" ] || { echo "missing $b" >&2; exit 1; }
done
# The same program without a window, for the light commands (not in smoke mode).
desktop_nw=
if [ $smoke = 0 ] && [ $idle_only = 0 ] && { wanted_case light || [ $light_only = 1 ]; }; then
  build_nw=$root/build/bench-nowindow
  echo "== building Release without the window in ${build_nw#"$root"/}"
  cmake -S "$root" -B "$build_nw" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVRA_BENCH=OFF -DKAVRA_WINDOW=OFF \
    -DCMAKE_CXX_FLAGS=-Wno-error=restrict >/dev/null
  cmake --build "$build_nw" -j "$(nproc)" --target kavra-desktop | grep -v '^\[' || true
  desktop_nw=$build_nw/services/desktop/kavra-desktop
fi

# --- Work area, servers, clean-up ------------------------------------------

work=$(mktemp -d "${TMPDIR:-/tmp}/kavra-bench.XXXXXX")
server_pid=
sink_pid=
cleanup() {
  stop_server
  stop_sink
  stop_display
  if [ $keep = 1 ]; then echo "data kept in $work"; else rm -rf "$work"; fi
}
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
  rm -rf "$work/srv"
}
trap cleanup EXIT
export RCLONE_CONFIG=$work/rclone.conf
: >"$RCLONE_CONFIG"

# Starts a fresh development server; sets server_url.
start_server() {
  stop_server
  mkdir -p "$work/srv"
  "$devserver" --port 0 --data "$work/srv" --chunk-bytes 4194304 >"$work/srv.out" 2>"$work/srv.err" &
  server_pid=$!
  local i
  for i in $(seq 1 200); do
    server_url=$(sed -n 's/^listening on //p' "$work/srv.out")
    [ -n "$server_url" ] && return 0
    sleep 0.05
  done
  echo "the development server did not start" >&2
  exit 1
}

# Starts the minimal sink (bench/sink.cc); sets sink_url.
start_sink() {
  stop_sink
  "$sink" --port 0 >"$work/sink.out" 2>"$work/sink.err" &
  sink_pid=$!
  local i
  for i in $(seq 1 200); do
    sink_url=$(sed -n 's/^listening on //p' "$work/sink.out")
    [ -n "$sink_url" ] && return 0
    sleep 0.05
  done
  echo "the sink did not start" >&2
  exit 1
}
stop_sink() {
  if [ -n "$sink_pid" ]; then
    kill "$sink_pid" 2>/dev/null || true
    wait "$sink_pid" 2>/dev/null || true
    sink_pid=
  fi
}

# An X display and a D-Bus session of our own for the window: Xvfb picks a
# free display number and tells it on a descriptor.
xvfb_pid=
bus_pid=
start_display() {
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/xvfb.display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  dbus-daemon --session --nofork --print-address=3 3>"$work/bus.address" >"$work/bus.log" 2>&1 &
  bus_pid=$!
  local i
  for i in $(seq 1 200); do
    if [ -s "$work/xvfb.display" ] && [ -s "$work/bus.address" ]; then
      window_display=:$(head -n 1 "$work/xvfb.display")
      window_bus=$(head -n 1 "$work/bus.address")
      return 0
    fi
    sleep 0.05
  done
  echo "   Xvfb or dbus-daemon did not start" >&2
  return 1
}
stop_display() {
  local p
  for p in "$xvfb_pid" "$bus_pid"; do
    [ -n "$p" ] || continue
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  xvfb_pid= bus_pid=
}

json_field() {  # key: a text field of the JSON object on stdin
  sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p"
}

new_code() { curl -sS --data '' "$server_url/dev/codes" | json_field code; }

# Pairs a folder the way the agent does; prints the token.
pair() {  # folder id
  local code
  code=$(new_code)
  curl -sS -X POST -H 'Content-Type: application/json' \
    --data "{\"code\":\"$code\",\"device\":\"bench\",\"folder_id\":\"$1\",\"folder_name\":\"bench\"}" \
    "$server_url/api/desktop/pair" | json_field token
}

# --- Data sets -------------------------------------------------------------

echo "== making seeded data sets in $work (seed $seed)"
t0=$(micros)
if [ $idle_only = 1 ] || [ $light_only = 1 ]; then a_files=0 b_files=0 b_bytes=0 c_bytes=0; fi
# Only the data sets of the cases asked for are made in full.
if ! wanted_case scan_a && ! wanted_case unchanged_a && ! wanted_case run_a; then a_files=0; fi
if ! wanted_case scan_b; then b_files=0 b_bytes=0; fi
if [ $idle_only = 1 ] || [ $light_only = 1 ] || ! wanted_case million; then m_files=0; fi
if ! wanted_case upload_c && ! wanted_case upload_sink; then c_bytes=0; fi
if [ $idle_only = 0 ] && [ $light_only = 0 ] && ! wanted_case pass_d && ! wanted_case pass_sink &&
  ! wanted_case history &&
  ! wanted_case light && ! wanted_case window_idle; then d_files=0; fi
"$gen" tree "$work/a" $a_files $seed
"$gen" lognormal "$work/b" $b_files $b_bytes $((seed + 1))
mkdir -p "$work/c"
"$gen" big "$work/c/big.bin" $c_bytes $((seed + 2))
"$gen" tree "$work/d" $d_files $((seed + 3))
if [ "$m_files" -gt 0 ] && [ -n "$million_tree" ]; then
  # Made beforehand by the same commands, and moved in (the folder must be
  # a real one: a pass does not follow a symbolic link); the case removes it.
  mv "$million_tree" "$work/m"
  m_files=$(find "$work/m/big" -type f | wc -l)
elif [ "$m_files" -gt 0 ]; then
  "$gen" tree "$work/m/big" "$m_files" $((seed + 6))
  "$gen" tree "$work/m/small" 10 $((seed + 7))
fi
echo "   (a) $a_files files of 1-16 KiB, four levels; (b) $b_files log-normal files, $((b_bytes >> 20)) MiB;"
echo "   (c) one file of $((c_bytes >> 20)) MiB; (d) $d_files files of 1-16 KiB; (m) $m_files + 10 files; made in $((($(micros) - t0) / 1000000)) s"

# A pass lists at most 5000 files, the newest ones, and uploads those: the
# curl peer sends the same PUTs. Its manifest and PUT list are made once.
d_sent=$((d_files < 5000 ? d_files : 5000))
python3 - "$work/d" "$work/d-manifest.json" "$work/d-puts.txt" $d_sent <<'EOF'
import hashlib, json, os, sys, urllib.parse
root, manifest, puts, limit = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
files = []
for dirpath, dirs, names in os.walk(root):
    for n in names:
        p = os.path.join(dirpath, n)
        st = os.stat(p)
        files.append((-st.st_mtime_ns, os.path.relpath(p, root).encode(), st.st_size, p))
files.sort()
out = []
for _, rel, size, p in files[:limit]:
    with open(p, 'rb') as f:
        out.append((rel.decode(), size, hashlib.md5(f.read()).hexdigest(), p))
with open(manifest, 'w') as f:
    json.dump({"files": [{"path": r, "size": s, "md5": m, "modified": "2023-01-01T00:00:00Z"}
                         for r, s, m, _ in out]}, f, separators=(',', ':'))
with open(puts, 'w') as f:
    for r, _, _, p in out:
        q = urllib.parse.urlencode({"offset": "0", "path": r})
        f.write(f'url = "SERVER/api/desktop/files?{q}"\nupload-file = "{p}"\noutput = "/dev/null"\n')
EOF
c_md5=$(md5sum "$work/c/big.bin" | cut -d' ' -f1)

# --- Measuring -------------------------------------------------------------

warm() {  # reads every file below the paths once
  find "$@" -type f -print0 | xargs -0 cat >/dev/null
}

# Runs a command and leaves its wall-clock seconds in $work/t.
timed() {
  local t0 d
  t0=${EPOCHREALTIME/./}
  "$@"
  d=$((${EPOCHREALTIME/./} - t0))
  printf '%d.%06d\n' $((d / 1000000)) $((d % 1000000)) >"$work/t"
}

# One result line per run: case side seconds [maxrss_kib]
results=$work/results.txt
: >"$results"
record() { echo "$1 $2 $3 ${4:-}" >>"$results"; }

# Our driver prints "seconds=S maxrss_kib=K files=N"; keep S and K.
ours() {  # case, then the driver's arguments
  local name=$1 line
  shift
  line=$("$bench" "$@")
  set -- $line
  record "$name" ours "${1#seconds=}" "${2#maxrss_kib=}"
}

peer() {  # case, side, command...
  local name=$1 side=$2
  shift 2
  timed "$@"
  record "$name" "$side" "$(cat "$work/t")"
}

# Like peer, but records the command's processor time (user + system).
peer_cpu() {  # case, side, command...
  local name=$1 side=$2
  shift 2
  /usr/bin/time -f '%U %S' -o "$work/cpu" "$@" >/dev/null
  record "$name" "$side" "$(awk '{print $1 + $2}' "$work/cpu")"
}

round_label() { if [ "$1" = 0 ]; then echo "warm-up"; else echo "round $1"; fi; }

xargs_md5_files() { (cd "$1" && find . -type f -print0 | xargs -0 -P2 md5sum >/dev/null); }
rclone_md5() { rclone md5sum "$1" --quiet >/dev/null; }
find_printf() { find "$1" -type f -printf '%s %T@ %p\n' >/dev/null; }

# Runs round r's sides in alternating order: even rounds ours first.
alternate() {  # round, function for ours, function for the peer(s)
  if [ $(($1 % 2)) = 0 ]; then "$2" "$1"; "$3" "$1"; else "$3" "$1"; "$2" "$1"; fi
}

# A warm-up round's figures are recorded under the case name "warmup".
case_name() { if [ "$1" = 0 ]; then echo warmup; else echo "$2"; fi; }

echo "== rounds: $([ $smoke = 1 ] && echo "no warm-up (smoke)" || echo "1 warm-up") + $rounds measured; each side alternates first/second;"
echo "   the data of every run is read once (cat >/dev/null) right before it, so the page cache is warm"
echo "== load before the runs: $(cut -d' ' -f1-3 /proc/loadavg) (1/5/15-minute load average, $(nproc) cores)"

# (b) first scan
scan_b_ours() { warm "$work/b"; ours "$(case_name "$1" scan_b)" scan "$work/b"; }
scan_b_peer() {
  warm "$work/b"; peer "$(case_name "$1" scan_b)" xargs xargs_md5_files "$work/b"
  warm "$work/b"; peer "$(case_name "$1" scan_b)" rclone rclone_md5 "$work/b"
}
# (a) first scan
scan_a_ours() { warm "$work/a"; ours "$(case_name "$1" scan_a)" scan "$work/a"; }
scan_a_peer() { warm "$work/a"; peer "$(case_name "$1" scan_a)" xargs xargs_md5_files "$work/a"; }
# (a) unchanged pass
unch_ours() { warm "$work/a" "$work/state-a.json"; ours "$(case_name "$1" unchanged_a)" unchanged "$work/a" "$work/state-a.json"; }
unch_peer() { warm "$work/a"; peer "$(case_name "$1" unchanged_a)" find find_printf "$work/a"; }

# (c) upload to a fresh server each time
upload_ours() {
  start_server
  local token
  token=$(pair "bench-c-$1")
  warm "$work/c"
  ours "$(case_name "$1" upload_c)" upload "$server_url" "$token" "$work/c" big.bin "$c_md5"
  stop_server
}
curl_put_big() {  # url token
  local reply
  # "Expect:" spares curl the wait for a 100-continue answer, as the agent does.
  reply=$(curl -sS -T "$work/c/big.bin" -H 'Expect:' -H "Authorization: Bearer $2" \
    -H 'Content-Type: application/octet-stream' "$1/api/desktop/files?offset=0&path=big.bin")
  case $reply in *'"complete":true'*) ;; *) echo "curl upload incomplete: $reply" >&2; return 1 ;; esac
}
upload_peer() {
  start_server
  local token size
  token=$(pair "bench-c-peer-$1")
  size=$(stat -c %s "$work/c/big.bin")
  curl -sS -o /dev/null -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    --data "{\"files\":[{\"path\":\"big.bin\",\"size\":$size,\"md5\":\"$c_md5\",\"modified\":\"2023-01-01T00:00:00Z\"}]}" \
    "$server_url/api/desktop/manifest"
  warm "$work/c"
  peer "$(case_name "$1" upload_c)" curl curl_put_big "$server_url" "$token"
  stop_server
}

# (d) first pass of small files: connect (not timed), then one pass
pass_ours() {
  start_server
  local cfg=$work/pass-cfg/desktop.json
  rm -rf "$work/pass-cfg"
  "$desktop" connect --config "$cfg" --server "$server_url" --code "$(new_code)" --folder "$work/d" >/dev/null
  warm "$work/d"
  peer "$(case_name "$1" pass_d)" ours "$desktop" once --config "$cfg" 2>"$work/once.err"
  grep -q ": $d_sent dosya istendi, $d_sent gönderildi, 0 gönderilemedi" "$work/once.err" ||
    { echo "the pass did not upload every file:" >&2; cat "$work/once.err" >&2; exit 1; }
  stop_server
}
pass_peer() {
  start_server
  local token
  token=$(pair "bench-d-peer-$1")
  curl -sS -o /dev/null -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    --data @"$work/d-manifest.json" "$server_url/api/desktop/manifest"
  { echo "header = \"Authorization: Bearer $token\""
    echo 'header = "Content-Type: application/octet-stream"'
    echo 'silent'
    echo 'show-error'
    sed "s#SERVER#$server_url#" "$work/d-puts.txt"; } >"$work/puts.cfg"
  warm "$work/d"
  peer "$(case_name "$1" pass_d)" curl curl --config "$work/puts.cfg"
  stop_server
}

# (a) passes of a running agent, processor time per pass, against find's
run_unch_ours() {
  start_sink
  rm -rf "$work/passes"; mkdir -p "$work/passes"
  warm "$work/a"
  local line
  line=$("$bench" passes "$work/a" "$work/passes" "$sink_url" 10 unchanged)
  set -- $line
  record "$(case_name "$r" run_unchanged_a)" ours "${4#cpu=}" "${2#maxrss_kib=}"
  stop_sink
}
run_chg_ours() {
  start_sink
  rm -rf "$work/passes"; mkdir -p "$work/passes"
  warm "$work/a"
  local line
  line=$("$bench" passes "$work/a" "$work/passes" "$sink_url" 10 one_changed)
  set -- $line
  record "$(case_name "$r" run_changed_a)" ours "${4#cpu=}" "${2#maxrss_kib=}"
  stop_sink
}
run_peer() {
  warm "$work/a"; peer_cpu "$(case_name "$1" run_unchanged_a)" find find "$work/a" -type f -printf '%s %T@ %p\n'
  warm "$work/a"; peer_cpu "$(case_name "$1" run_changed_a)" find find "$work/a" -type f -printf '%s %T@ %p\n'
}
run_ours() { r=$1; run_unch_ours; run_chg_ours; }

# (c) upload to the minimal sink
upload_sink_ours() {
  start_sink
  warm "$work/c"
  ours "$(case_name "$1" upload_c_sink)" upload "$sink_url" sink-token "$work/c" big.bin "$c_md5"
  stop_sink
}
upload_sink_peer() {
  start_sink
  warm "$work/c"
  peer "$(case_name "$1" upload_c_sink)" curl curl_put_big "$sink_url" sink-token
  stop_sink
}

# (d) first pass of small files to the minimal sink
pass_sink_ours() {
  start_sink
  local cfg=$work/pass-cfg/desktop.json
  rm -rf "$work/pass-cfg"
  "$desktop" connect --config "$cfg" --server "$sink_url" --code "SINK-CODE" --folder "$work/d" >/dev/null
  warm "$work/d"
  peer "$(case_name "$1" pass_d_sink)" ours "$desktop" once --config "$cfg" 2>"$work/once.err"
  grep -q ": $d_sent dosya istendi, $d_sent gönderildi, 0 gönderilemedi" "$work/once.err" ||
    { echo "the pass did not upload every file:" >&2; cat "$work/once.err" >&2; exit 1; }
  stop_sink
}
pass_sink_peer() {
  start_sink
  { echo 'header = "Authorization: Bearer sink-token"'
    echo 'header = "Content-Type: application/octet-stream"'
    echo 'silent'
    echo 'show-error'
    sed "s#SERVER#$sink_url#" "$work/d-puts.txt"; } >"$work/puts.cfg"
  warm "$work/d"
  peer "$(case_name "$1" pass_d_sink)" curl curl --config "$work/puts.cfg"
  stop_sink
}

# The delivery history's cost: the first pass of (d) to the minimal sink, one
# history record per file sent, against the same pass with the history
# switched off; processor time of the program (user + system).
history_pass() {  # round, side (ours: with the history; nohistory: without)
  start_sink
  local cfg=$work/hist-cfg/desktop.json
  rm -rf "$work/hist-cfg"
  "$desktop" connect --config "$cfg" --server "$sink_url" --code "SINK-CODE" --folder "$work/d" >/dev/null
  warm "$work/d"
  local off=0
  [ "$2" = nohistory ] && off=1
  if [ $off = 1 ]; then export KAVRA_BENCH_NO_HISTORY=1; fi
  peer_cpu "$(case_name "$1" history_d_sink)" "$2" "$desktop" once --config "$cfg"
  unset KAVRA_BENCH_NO_HISTORY
  local records
  # Without the history there is no file to read: no records.
  records=$({ cat "$work/hist-cfg"/history-*.jsonl 2>/dev/null || true; } | wc -l)
  if { [ $off = 0 ] && [ "$records" -lt "$d_sent" ]; } || { [ $off = 1 ] && [ "$records" != 0 ]; }; then
    echo "the history holds $records records after the pass ($2)" >&2
    exit 1
  fi
  stop_sink
}
history_on() { history_pass "$1" ours; }
history_off() { history_pass "$1" nohistory; }

# Light commands: `status` of one folder and an unchanged `once` of (d), each
# run many times in a row by each build in turn; processor time (user +
# system) and peak resident memory of every single run.
light_cfg=$work/light/desktop.json
light_prepare() {
  start_server
  rm -rf "$work/light"
  "$desktop" connect --config "$light_cfg" --server "$server_url" --code "$(new_code)" --folder "$work/d" >/dev/null
  # The first pass uploads, the second clears the retry mark: from then on
  # every pass finds the folder unchanged.
  "$desktop" once --config "$light_cfg" 2>/dev/null
  "$desktop" once --config "$light_cfg" 2>/dev/null
}
rusage() {  # case, side, command...: one run's processor seconds and peak KiB
  local name=$1 side=$2 line
  shift 2
  line=$("$gen" rusage "$@")
  set -- $line
  record "$name" "$side" "${1#seconds=}" "${2#maxrss_kib=}"
}
light_side() {  # round, side, program
  local i
  for i in $(seq 1 20); do rusage "$(case_name "$1" light_status)" "$2" "$3" status --config "$light_cfg"; done
  for i in $(seq 1 3); do
    warm "$work/d" "$work/light"
    rusage "$(case_name "$1" light_once)" "$2" "$3" once --config "$light_cfg"
  done
}
light_default() { light_side "$1" default "$desktop"; }
light_nowindow() { light_side "$1" nowindow "$desktop_nw"; }

# The window's start: a fresh configuration folder (HOME and XDG_CONFIG_HOME,
# so that every cache is fresh too) with the small folder connected by the
# build that then starts, on a development server of the round; the page is
# the same for both builds. The drawing settings are those of the window
# tests: Xvfb has no GPU.
window_side() {  # round, side, program
  local dir=$work/window-$2 line
  rm -rf "$dir"
  mkdir -p "$dir/home"
  HOME=$dir/home XDG_CONFIG_HOME=$dir/home/.config \
    "$3" connect --server "$server_url" --code "$(new_code)" --folder "$work/w" >/dev/null
  warm "$work/w"
  line=$(env HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" DISPLAY="$window_display" \
    DBUS_SESSION_BUS_ADDRESS="$window_bus" NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
    WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 \
    "$paint" --timeout 60 --shot "$work/window-$2.ppm" -- "$3" 2>"$dir/output") || {
    echo "the window of $3 showed no page:" >&2
    sed 's/^/   | /' "$dir/output" >&2
    exit 1
  }
  set -- "$1" "$2" $line
  record "$(case_name "$1" window_start)" "$2" "${4#paint_seconds=}"
  record "$(case_name "$1" window_map)" "$2" "${3#map_seconds=}"
}
window_after() { window_side "$1" after "$desktop"; }
window_before() { if [ -n "$window_before" ]; then window_side "$1" before "$window_before"; fi; }

# (m) one run over a million files; see the top of this file.
state_stamp() { stat -c %.9Y "$1" 2>/dev/null || echo 0; }
# Waits until the file at $1 is written again after stamp $2 (up to $3 s).
wait_written() {
  local i
  for i in $(seq 1 $(($3 * 10))); do
    [ "$(state_stamp "$1")" != "$2" ] && return 0
    sleep 0.1
  done
  echo "   no pass wrote $1 within $3 s" >&2
  return 1
}
million_case() {
  echo "-- million: $m_files files"
  start_sink
  local dir=$work/m cfg=$work/m-cfg/desktop.json out=$work/m-out state pid s t0 t1 c0 c1 w0 w1 rss ok=1
  rm -rf "$work/m-cfg"
  "$desktop" connect --config "$cfg" --server "$sink_url" --code SINK-CODE --folder "$dir" >/dev/null
  # The first pass hashes everything and sends the newest; the second clears
  # the retry mark; from then on the folder is unchanged.
  "$desktop" once --config "$cfg" 2>/dev/null || true
  "$desktop" once --config "$cfg" 2>/dev/null || true
  state=$(ls "$work/m-cfg"/state-*.json)
  record million_state ours "$(stat -c %s "$state")"
  warm_meta() { find "$dir" -type f -printf '' ; }
  warm_meta; rusage million_once ours "$desktop" once --config "$cfg" 2>/dev/null
  warm_meta; peer_cpu million_once find find "$dir" -type f -printf '%s %T@ %p\n'
  warm_meta; peer_cpu million_run find find "$dir" -type f -printf '%s %T@ %p\n'

  # `run` over the ten small files; the big tree comes in, then goes.
  mv "$dir/big" "$out"
  "$desktop" run --config "$cfg" --interval "$m_interval" >/dev/null 2>"$work/m-run.err" &
  pid=$!
  s=$(state_stamp "$state"); wait_written "$state" "$s" 90 || ok=0
  mv "$out" "$dir/big"
  # The pass that takes the tree in, then two passes to settle: the first
  # after the tree came in still walks it whole.
  s=$(state_stamp "$state"); wait_written "$state" "$s" 900 || ok=0
  s=$(state_stamp "$state"); wait_written "$state" "$s" 900 || ok=0
  s=$(state_stamp "$state"); wait_written "$state" "$s" 900 || ok=0
  s=$(state_stamp "$state")
  t0=$EPOCHREALTIME; c0=$(awk '{print $14 + $15}' "/proc/$pid/stat"); w0=$(awk '/^write_bytes/ {print $2}' "/proc/$pid/io")
  wait_written "$state" "$s" 120 || ok=0; s=$(state_stamp "$state")
  wait_written "$state" "$s" 120 || ok=0
  t1=$EPOCHREALTIME; c1=$(awk '{print $14 + $15}' "/proc/$pid/stat"); w1=$(awk '/^write_bytes/ {print $2}' "/proc/$pid/io")
  sleep 2  # between passes: the state is written, the next pass not yet begun
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
  record million_run ours "$(python3 -c "print(($c1 - $c0) / $(getconf CLK_TCK) / 2)")" "$rss"
  record million_write ours "$(python3 -c "print(($w1 - $w0) / ($t1 - $t0) * 3600)")"
  # Back to the ten small files, by the same process.
  mv "$dir/big" "$out"
  s=$(state_stamp "$state"); wait_written "$state" "$s" 120 || ok=0
  sleep 1
  kill -0 "$pid" 2>/dev/null || ok=0
  [ "$(grep -c '"mod_time"' "$state")" = 10 ] || ok=0
  echo "   run: $rss KiB resident between passes; $(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null) KiB after shrinking back"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  record million_grow ours "$ok"
  rm -rf "$out"
  stop_sink
}

# The office case (see the top of this file) for one shape, FOLDERSxFILES,
# with one program on the side given.
many_side() {  # shape, side, program
  local shape=$1 side=$2 prog=$3 folders=${1%x*} dir=$work/many-$1 cfg=$work/many-$1-$2/desktop.json
  local last state s pid c0 c1 w0 w1 rss watches
  rm -rf "$work/many-$shape-$side"
  mkdir -p "$work/many-$shape-$side"
  # Pairs every folder: one configuration written once, as `connect` would
  # leave it (the pairing itself is not what is measured here).
  python3 - "$dir" "$folders" "$sink_url" "$cfg" <<'PY'
import json, sys, uuid
root, n, server, cfg = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
folders = [{"id": str(uuid.UUID(int=i + 1)), "path": f"{root}/f{i:05d}", "name": f"f{i:05d}",
            "server": server, "token": "sink-token", "company": "Sink"} for i in range(n)]
with open(cfg, "w") as f:
    json.dump({"server": server, "folders": folders}, f, indent=2)
PY
  chmod 600 "$cfg"
  last=$(python3 -c "import uuid; print(uuid.UUID(int=$folders))")
  state=$(dirname "$cfg")/state-$last.json
  # The first pass hashes everything; the second finds it unchanged.
  "$prog" once --config "$cfg" 2>/dev/null || true
  "$prog" once --config "$cfg" 2>/dev/null || true
  warm_many() { find "$dir" -type f -printf '' ; }
  warm_many; rusage "many_${shape}_once" "$side" "$prog" once --config "$cfg" 2>/dev/null

  "$prog" run --config "$cfg" --interval "$many_interval" >/dev/null 2>"$work/many-run.err" &
  pid=$!
  s=$(state_stamp "$state"); wait_written "$state" "$s" "$many_wait" || true
  s=$(state_stamp "$state"); wait_written "$state" "$s" "$many_wait" || true
  s=$(state_stamp "$state")
  c0=$(awk '{print $14 + $15}' "/proc/$pid/stat"); w0=$(awk '/^write_bytes/ {print $2}' "/proc/$pid/io")
  wait_written "$state" "$s" "$many_wait" || true; s=$(state_stamp "$state")
  wait_written "$state" "$s" "$many_wait" || true
  c1=$(awk '{print $14 + $15}' "/proc/$pid/stat"); w1=$(awk '/^write_bytes/ {print $2}' "/proc/$pid/io")
  sleep 1  # between passes
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
  watches=$(cat /proc/"$pid"/fdinfo/* 2>/dev/null | grep -c '^inotify wd:' || true)
  record "many_${shape}_run" "$side" "$(python3 -c "print(($c1 - $c0) / $(getconf CLK_TCK) / 2)")" "$rss"
  record "many_${shape}_write" "$side" "$(python3 -c "print(($w1 - $w0) / 2)")"
  record "many_${shape}_watches" "$side" "$watches"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "   $side: run $rss KiB resident between passes, $watches inotify watches"
  rm -rf "$work/many-$shape-$side"
}
# The first sync of the first shape's folders to a sink that wants every
# file (every file hashed and sent, one manifest and one close per folder),
# timed, against one curl process sending the same PUTs over one connection.
many_first() {  # shape
  local shape=$1 folders=${1%x*} dir=$work/many-$1 cfg=$work/many-first/desktop.json
  rm -rf "$work/many-first"; mkdir -p "$work/many-first"
  "$sink" --port 0 --want all >"$work/sink-all.out" 2>"$work/sink-all.err" &
  local pid=$! url= i
  for i in $(seq 1 200); do
    url=$(sed -n 's/^listening on //p' "$work/sink-all.out")
    [ -n "$url" ] && break
    sleep 0.05
  done
  python3 - "$dir" "$folders" "$url" "$cfg" "$work/many-first/puts.cfg" <<'PY'
import json, os, sys, urllib.parse, uuid
root, n, server, cfg, puts = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
folders = [{"id": str(uuid.UUID(int=i + 1)), "path": f"{root}/f{i:05d}", "name": f"f{i:05d}",
            "server": server, "token": "sink-token", "company": "Sink"} for i in range(n)]
with open(cfg, "w") as f:
    json.dump({"server": server, "folders": folders}, f, indent=2)
with open(puts, "w") as f:
    f.write('header = "Authorization: Bearer sink-token"\n'
            'header = "Content-Type: application/octet-stream"\nsilent\nshow-error\n')
    for fo in folders:
        for d, _, names in os.walk(fo["path"]):
            for name in sorted(names):
                p = os.path.join(d, name)
                q = urllib.parse.urlencode({"offset": "0", "path": os.path.relpath(p, fo["path"])})
                f.write(f'url = "{server}/api/desktop/files?{q}"\nupload-file = "{p}"\noutput = "/dev/null"\n')
PY
  chmod 600 "$cfg"
  warm_first() { find "$dir" -type f -print0 | xargs -0 cat >/dev/null; }
  warm_first; timed "$desktop" once --config "$cfg" 2>"$work/many-first/once.err"
  record "many_${shape}_first" ours "$(cat "$work/t")"
  local sent
  sent=$(grep -c ' gönderildi, 0 gönderilemedi' "$work/many-first/once.err" || true)
  [ "$sent" = "$folders" ] || echo "   first sync: $sent of $folders folders sent whole" >&2
  warm_first; timed curl --config "$work/many-first/puts.cfg"
  record "many_${shape}_first" curl "$(cat "$work/t")"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$work/many-first"
}
many_case() {
  local shape folders files i dir
  # A sink that wants nothing: every folder is settled after one pass.
  stop_sink
  "$sink" --port 0 --want none >"$work/sink.out" 2>"$work/sink.err" &
  sink_pid=$!
  for i in $(seq 1 200); do
    sink_url=$(sed -n 's/^listening on //p' "$work/sink.out")
    [ -n "$sink_url" ] && break
    sleep 0.05
  done
  for shape in $many_sets; do
    folders=${shape%x*} files=${shape#*x} dir=$work/many-$shape
    echo "-- many: $folders folders of $files files"
    for i in $(seq 0 $((folders - 1))); do
      "$gen" tree "$(printf '%s/f%05d' "$dir" "$i")" "$files" $((seed + 100 + i))
    done
    # At most three rounds: a round of the full shapes takes minutes.
    for r in $(seq 1 $((rounds < 3 ? rounds : 3))); do
      warm_dir() { find "$dir" -type f -printf '' ; }
      warm_dir; peer_cpu "many_${shape}_once" find find "$dir" -type f -printf '%s %T@ %p\n'
      many_side "$shape" ours "$desktop"
      if [ -n "$many_before" ]; then many_side "$shape" before "$many_before"; fi
      if [ "$shape" = "${many_sets%% *}" ]; then many_first "$shape"; fi
    done
    rm -rf "$dir"
  done
  stop_sink
}

have_desktop=0
if [ -x "$desktop" ] && "$desktop" status --config "$work/probe.json" >/dev/null 2>&1; then
  have_desktop=1
fi

if [ $idle_only = 0 ] && [ $light_only = 0 ] && wanted_case unchanged_a; then "$bench" state "$work/a" "$work/state-a.json"; fi
have_light=0
if [ $have_desktop = 1 ] && [ -x "$desktop_nw" ] && [ $idle_only = 0 ]; then have_light=1; fi
have_window=0
if wanted_case window_start && [ $light_only = 0 ] && [ $idle_only = 0 ]; then
  if [ $smoke = 0 ] && [ -z "$window_before" ]; then
    echo "   window_start needs --window-before PROGRAM: left out"
  elif [ $have_desktop = 0 ] || [ ! -x "$paint" ]; then
    echo "   window_start needs kavra-desktop and kavra_bench_paint (X11 and Xdamage): left out"
  elif ! command -v Xvfb >/dev/null || ! command -v dbus-daemon >/dev/null; then
    echo "   window_start needs Xvfb and dbus-daemon: left out"
  elif start_display; then
    have_window=1
    "$gen" tree "$work/w" 20 $((seed + 4))
  fi
fi
first_round=0
if [ $smoke = 1 ]; then first_round=1; fi  # no warm-up: smoke only checks that each case runs
if [ $idle_only = 1 ]; then rounds=-1; fi
for r in $(seq $first_round "$rounds"); do
  echo "-- $(round_label "$r"): load $(cut -d' ' -f1 /proc/loadavg)"
  if [ $have_light = 1 ]; then
    light_prepare
    alternate "$r" light_default light_nowindow
    stop_server
  fi
  [ $light_only = 1 ] && continue
  if wanted_case scan_b; then alternate "$r" scan_b_ours scan_b_peer; fi
  if wanted_case scan_a; then alternate "$r" scan_a_ours scan_a_peer; fi
  if wanted_case unchanged_a; then alternate "$r" unch_ours unch_peer; fi
  if wanted_case upload_c; then alternate "$r" upload_ours upload_peer; fi
  if [ $have_desktop = 1 ] && wanted_case pass_d; then alternate "$r" pass_ours pass_peer; fi
  if wanted_case run_a; then alternate "$r" run_ours run_peer; fi
  if wanted_case upload_sink; then alternate "$r" upload_sink_ours upload_sink_peer; fi
  if [ $have_desktop = 1 ] && wanted_case pass_sink; then alternate "$r" pass_sink_ours pass_sink_peer; fi
  if [ $have_desktop = 1 ] && wanted_case history; then alternate "$r" history_on history_off; fi
  if [ $have_window = 1 ]; then
    start_server
    alternate "$r" window_after window_before
    stop_server
  fi
done
stop_display
if [ $have_desktop = 0 ]; then echo "   kavra-desktop has no working subcommands in this build: the pass case is left out"; fi
if [ $have_desktop = 1 ] && [ "$m_files" -gt 0 ]; then
  million_case
  rm -rf "$work/m"
fi
if [ $have_desktop = 1 ] && [ $idle_only = 0 ] && [ $light_only = 0 ] && wanted_case many; then
  many_case
fi

# --- Window idle -----------------------------------------------------------

idle_line=
if { [ $smoke = 0 ] || [ $idle_set = 1 ]; } && { wanted_case window_idle || [ $idle_only = 1 ]; } &&
  [ $light_only = 0 ] && [ $have_desktop = 1 ] && command -v xvfb-run >/dev/null; then
  idle_dir=$work/d
  if [ -n "$idle_files" ]; then
    idle_dir=$work/i
    "$gen" tree "$idle_dir" "$idle_files" $((seed + 5))
  fi
  echo "-- window idle: $idle s with an unchanged $(find "$idle_dir" -type f | wc -l)-file folder"
  start_server
  home=$work/home
  mkdir -p "$home"
  cfg=$home/.config/Kavra/desktop.json
  "$desktop" connect --config "$cfg" --server "$server_url" --code "$(new_code)" --folder "$idle_dir" >/dev/null
  # The first pass uploads, the second clears the retry mark: from then on
  # every pass finds the folder unchanged.
  "$desktop" once --config "$cfg" 2>/dev/null
  "$desktop" once --config "$cfg" 2>/dev/null
  cat >"$work/window.sh" <<EOF
#!/bin/sh
# A tray host of our own, so that the tray icon is on while the window idles.
/usr/bin/python3 "$root/scripts/fake-desktop-bus.py" serve "$work/bus.log" &
sleep 1
echo \$\$ >"$work/window.pid"
exec "$desktop" --hidden
EOF
  chmod +x "$work/window.sh"
  rm -f "$work/window.pid"
  HOME=$home XDG_CONFIG_HOME=$home/.config xvfb-run -a dbus-run-session -- "$work/window.sh" \
    >"$work/window.out" 2>&1 &
  xvfb_pid=$!
  sleep 10
  wpid=$(cat "$work/window.pid" 2>/dev/null || true)
  ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
  if [ -n "$wpid" ] && [ -e "/proc/$wpid" ]; then
    c0=$(ticks "$wpid"); t0=$EPOCHREALTIME
    sleep "$idle"
    if [ -e "/proc/$wpid" ]; then
      c1=$(ticks "$wpid"); t1=$EPOCHREALTIME
      idle_line=$(python3 -c "print(f'{($c1 - $c0) / $(getconf CLK_TCK) / ($t1 - $t0) * 100:.2f}')")
    fi
    kill "$wpid" 2>/dev/null || true
  fi
  # Once the window has gone, xvfb-run stops its X server itself; killing
  # xvfb-run first would leave the server behind.
  for _ in $(seq 1 100); do
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  stop_server
  if [ -z "$idle_line" ]; then
    echo "   the window did not keep running; its output:"; sed 's/^/   | /' "$work/window.out" | head -20
  fi
fi

# --- Table -----------------------------------------------------------------

echo "== load after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ $idle_only = 1 ]; then
  echo "window idle: ${idle_line:-not measured} % of one core"
  exit
fi
print_table
