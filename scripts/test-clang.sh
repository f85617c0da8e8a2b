#!/usr/bin/env bash
# clang's thread-safety analysis as errors over the program, the development
# server and the tests: the GUARDED_BY, REQUIRES and EXCLUDES annotations in
# the headers are checked here (g++ does not read them), with clang's other
# warnings as errors too.
#
# It shares the fuzzing build (scripts/clang-build.sh): the core is compiled
# there for the fuzz targets, with the analysis on; the program's and the
# tests' own files, which nothing here runs, are only compiled as far as the
# analysis goes (-fsyntax-only), which is where it reports.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/clang-build.sh

fail() {
  echo "0 passed, 1 failed: clang build with -Wthread-safety"
  exit 1
}
clang_configure
cmake --build "$clang_dir" -j "$(nproc)" --target "${clang_fuzz_targets[@]}" || fail

# The compile commands of every object of the program, the server and the
# tests that the fuzz targets did not already compile, run with
# -fsyntax-only: no object is written, every diagnostic is.
objects() { ninja -C "$clang_dir" -t commands "$@" | grep -Eo ' -o [^ ]+\.o ' | awk '{print $2}' | sort -u; }
objects "${clang_fuzz_targets[@]}" >"$clang_dir/syntax-built"
objects kavra_tests kavra-desktop kavra-devserver >"$clang_dir/syntax-wanted"
python3 - "$clang_dir" "$(nproc)" <<'PY' || fail
import concurrent.futures, json, os, shlex, subprocess, sys

build, jobs = sys.argv[1], int(sys.argv[2])
done = set(open(os.path.join(build, "syntax-built")).read().split())
wanted = [o for o in open(os.path.join(build, "syntax-wanted")).read().split() if o not in done]
def output(e):  # the object a compile command writes (its -o)
    args = shlex.split(e["command"])
    return args[args.index("-o") + 1] if "-o" in args else None

entries = {output(e): e for e in json.load(open(os.path.join(build, "compile_commands.json")))}

def check(obj):
    e = entries[obj]
    args, out, skip = shlex.split(e["command"]), [], 0
    for a in args:
        if skip:
            skip -= 1
        elif a in ("-o", "-MT", "-MF"):
            skip = 1
        elif a not in ("-c", "-MD"):
            out.append(a)
    r = subprocess.run(out + ["-fsyntax-only"], cwd=e["directory"], capture_output=True, text=True)
    return obj, r.returncode, r.stdout + r.stderr

missing = [o for o in wanted if o not in entries]
if missing:
    sys.exit("no compile command for: " + " ".join(missing))
bad = 0
with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    for obj, rc, text in pool.map(check, wanted):
        if text:
            sys.stdout.write(text)
        if rc:
            bad += 1
            print("FAIL", obj)
print(f"{len(wanted)} files checked with -fsyntax-only beside {len(done)} compiled")
sys.exit(1 if bad else 0)
PY
echo "1 passed, 0 failed"
