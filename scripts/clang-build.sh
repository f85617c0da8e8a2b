# Sourced by scripts/test-clang.sh and scripts/test-fuzz.sh: the one clang
# build both use, in build/clang. It is the fuzzing build (libFuzzer, ASan
# and UBSan, optimised) with clang's thread-safety analysis and clang's
# warnings as errors on; the core is compiled once for both checks.
#
#   clang_configure   configures $clang_dir (the same settings every time)
clang_dir=${clang_dir:-$root/build/clang}
clang_fuzz_targets=(config_fuzz state_fuzz reply_fuzz server_fuzz flags_fuzz)

clang_configure() {
  CC=clang CXX=clang++ cmake -S "$root" -B "$clang_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKAVRA_FUZZ=ON -DKAVRA_SANITIZE=ON -DKAVRA_THREAD_SAFETY=ON -DKAVRA_WINDOW=OFF \
    -DKAVRA_BENCH=OFF -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON >/dev/null
}
