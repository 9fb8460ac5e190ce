#!/usr/bin/env bash
# Runs a command in a process namespace of its own, with its own /proc, so
# that the tests that watch for browsers see only the processes they start,
# whatever else runs on the machine (a contributor's own Firefox, another
# test's fake one). As root a PID namespace is made directly; as another
# user inside a user namespace that maps the user to itself. The command
# runs under a shell that reaps the processes orphaned inside; when it ends,
# everything left inside is ended with it.
#
# Usage: private-pids.sh command args...   (runs it)
#        private-pids.sh --probe           (exit 0 when a namespace can be made)
# Where no namespace can be made the command runs as it is, with a note: the
# tests then see the machine's processes.
set -uo pipefail

# The last way, for util-linux before 2.38 (no --map-current-user), runs the
# tests as root of their user namespace.
ways=("--pid --fork --mount-proc" "--user --map-current-user --pid --fork --mount-proc"
      "--user --map-root-user --pid --fork --mount-proc")
usable=""
for way in "${ways[@]}"; do
  # shellcheck disable=SC2086
  if unshare $way true 2>/dev/null; then usable=$way; break; fi
done

if [ "${1:-}" = "--probe" ]; then
  [ -n "$usable" ]
  exit
fi
if [ -n "${VANTREL_PRIVATE_PIDS:-}" ]; then exec "$@"; fi  # inside one already
if [ -z "$usable" ]; then
  echo "private-pids.sh: no private process namespace can be made here; running with the machine's processes" >&2
  exec "$@"
fi
export VANTREL_PRIVATE_PIDS=1
# shellcheck disable=SC2086
exec unshare $usable --kill-child -- bash -c '"$@"; exit $?' private-pids "$@"
