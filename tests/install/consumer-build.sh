# Sourced by the install tests.
# consumer_build SOURCE BUILD PREFIX FLAGS [TOOLCHAIN_FILE]
# Configures and builds the CMake project SOURCE in BUILD against the package
# installed in PREFIX, with FLAGS for compiling and linking. A cross build passes
# its toolchain file, so that the consumer is built for the same target.
consumer_build() {
  local source=$1 build=$2 prefix=$3 flags=$4 toolchain=${5:-}
  local cross=()
  if [ -n "$toolchain" ]; then
    # The toolchain confines package searches to the target's tree: name the
    # installed package's folder directly.
    local config
    config=$(dirname "$(find "$prefix" -name PixelSheetConfig.cmake -print -quit)")
    cross=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DPixelSheet_DIR="$config")
  fi
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" "${cross[@]}" \
        -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
  # Only the compiler's words on failure, not ninja's progress.
  cmake --build "$build" | grep -v '^\[' || true
  [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "the consumer in $source did not build" >&2; return 1; }
}
