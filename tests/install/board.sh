# Sourced by the installation tests: a virtual board serving a synthetic
# cartridge in the folder $work, stopped with the script.
#   start_board BIN TYPE SIZE   BIN holds brindle-mkcrt and brindle-vboard;
#                               leaves cart.crt, expected.bin and $work/port.
board=
stop_board() {
  [ -n "$board" ] && kill "$board" 2>/dev/null && { wait "$board" 2>/dev/null || true; }
  board=
}
start_board() {
  "$1/brindle-mkcrt" --type "$2" --size "$3" --seed 1964 --out "$work/cart.crt" --bin "$work/expected.bin"
  "$1/brindle-vboard" --fast --cart "$work/cart.crt" --link "$work/port" >"$work/vboard.log" 2>&1 &
  board=$!
  for _ in $(seq 500); do
    grep -q "Virtual board on" "$work/vboard.log" && return 0
    kill -0 "$board" 2>/dev/null || break
    sleep 0.01
  done
  cat "$work/vboard.log"
  return 1
}
