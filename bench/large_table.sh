# Sourced by the load benchmarks: writes the 8-socket table of 64 cores with 128 threads each
# (1024 hardware threads) to $1 with zr-mksmbios from the build's bin folder $2.
large_table() {
  local out="$1" bin="$2"
  {
    echo "# 8 sockets, 64 cores and 128 threads each"
    for s in 1 2 3 4 5 6 7 8; do
      echo "processor designation=\"CPU$s\" family=0xB3 manufacturer=\"Intel\" signature=0x50654 ext=100 max=4000 speed=2100 populated=yes status=1 upgrade=0x36 part=\"Xeon\" cores=64 enabled=64 threads=128 length=0x30"
      echo "oem chip=$s flags=$([ "$s" = 1 ] && echo 1 || echo 0) slot=$s socket=0xFF"
    done
    echo "end"
  } > "$out.txt"
  "$bin/zr-mksmbios" "$out.txt" "$out" >/dev/null
}
