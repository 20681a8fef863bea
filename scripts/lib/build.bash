# build_release SOURCE BUILD_DIR: configures and builds VELMOR as the demo
# and an installation use it: the default target, without the tests, so
# that everything "cmake --install" installs is built and nothing else. The
# build's output goes to BUILD_DIR/build.log; on failure its end is shown.
build_release() {
  local source=$1 build=$2
  mkdir -p "$build"
  if ! { cmake -S "$source" -B "$build" -G Ninja -DVELMOR_WERROR=ON -DVELMOR_TESTS=OFF &&
    cmake --build "$build" -j"$(nproc)"; } >"$build/build.log" 2>&1; then
    tail -n 40 "$build/build.log" >&2
    echo "build failed; the whole log is in $build/build.log" >&2
    return 1
  fi
}
