# Installs the Debian packages the build needs, skipping what is already
# there. Sourced by ./test and ./run: "brindle_install_deps programs" for the
# programs and the firmware alone (./run's demonstration), plain
# "brindle_install_deps" for everything the tests, the benchmark and the
# packages need as well.
# What the programs and the firmware need to build: brindle, brindle-vboard
# (with its usbredir bridge, a feature of the installed program, so its
# library is here and not among the tests') and brindle-mkcrt.
brindle_program_packages=(
  cmake make g++ pkg-config
  liblua5.3-dev zlib1g-dev nettle-dev libminizip-dev libtinyxml2-dev
  gcc-avr avr-libc binutils-avr
  libsimavr-dev libelf-dev libusbredirparser-dev
)
# What the tests, the benchmark, the Windows builds and the packages need
# besides: file for the .deb's library dependencies, groff for the manual
# pages' check, unzip for the Windows zip's, lintian for Debian's checks of
# the .deb, xmllint for the DAT files'.
brindle_test_packages=(
  dpkg-dev file groff-base unzip lintian libxml2-utils
  libgtest-dev libgmock-dev libbenchmark-dev libz-mingw-w64-dev
  arduino-core-avr
  avrdude tmux picocom cc65
  qemu-system-x86 busybox-static udev xz-utils
  wine wine64
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
)

# Succeeds when every package named is installed.
brindle_have() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || return 1
  done
}

brindle_install_deps() {
  local wanted=("${brindle_program_packages[@]}")
  [ "${1:-all}" = programs ] || wanted+=("${brindle_test_packages[@]}")
  local missing=() p
  for p in "${wanted[@]}"; do
    brindle_have "$p" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
