# Installs the Debian packages the build and the tests need, skipping what is
# already there. Sourced by ./test and ./run.
brindle_packages=(
  cmake make g++ pkg-config dpkg-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  liblua5.3-dev zlib1g-dev nettle-dev libz-mingw-w64-dev
  gcc-avr avr-libc binutils-avr arduino-core-avr
  libsimavr-dev libelf-dev
  avrdude tmux picocom
  qemu-system-x86 busybox-static libusbredirparser-dev udev xz-utils
  wine wine64
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
)

brindle_install_deps() {
  local missing=() p
  for p in "${brindle_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
