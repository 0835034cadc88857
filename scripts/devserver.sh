# Sourced by the scripts that run zvk-devserver in the background. Makes a
# scratch directory ($scratch), removed on exit together with the server.
#   start_devserver PROGRAM [OPTION]...
# starts the server (stdout in $scratch/server.out, stderr in
# $scratch/server.err), waits for its "port N" line, sets $port and writes
# $scratch/connect.ini with the alias "devsrv" for it; exits on failure.
scratch=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

start_devserver() {
  "$@" >"$scratch/server.out" 2>"$scratch/server.err" &
  server_pid=$!
  port=""
  for _ in $(seq 1 100); do
    port=$(sed -n 's/^port \([0-9][0-9]*\)$/\1/p' "$scratch/server.out" | head -1)
    [ -n "$port" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$port" ]; then
    echo "the development server did not start:" >&2
    cat "$scratch/server.out" "$scratch/server.err" >&2
    exit 1
  fi
  printf '[devsrv]\nhost=127.0.0.1\nport=%s\nProtocol=TCP/IP\nEncryption=1\n' "$port" >"$scratch/connect.ini"
}
