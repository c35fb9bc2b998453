#!/bin/bash
# The guest's side of tools/try-drivers.sh: runs, as root, the shell commands
# the host sends on the virtio port "xydist.agent", one at a time. A request
# is one line "ID BASE64-OF-THE-COMMAND"; the answer is one line "ID STATUS
# BASE64-OF-ITS-OUTPUT" (standard output and error together), so any bytes,
# a paper file's CR among them, come back as they are.
port=/dev/virtio-ports/xydist.agent
out=/run/xydist-try-agent.out

while :; do
  # The port reads end of file while the host has no connection to it.
  if [[ -e $port ]] && exec 3<>"$port"; then
    while IFS=' ' read -r id command <&3; do
      [[ -n $id ]] || continue
      printf '%s' "$command" | base64 -d >"$out.command" 2>/dev/null
      bash "$out.command" >"$out" 2>&1 </dev/null
      printf '%s %s %s\n' "$id" "$?" "$(base64 -w0 "$out")" >&3
    done
    exec 3<&-
  fi
  sleep 0.5
done
