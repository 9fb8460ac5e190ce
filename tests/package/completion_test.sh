#!/usr/bin/env bash
# vantrel-scan's bash completion in a real bash with bash-completion's own
# functions: browsers (as the program names them), options, folders after
# --cache-folder, files after --save N. Usage: completion_test.sh COMPLETION VANTREL_SCAN
set -uo pipefail
completion=$1
scan=$2
framework=/usr/share/bash-completion/bash_completion
[ -r "$framework" ] || { echo "bash-completion is not installed" >&2; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/dir/caches" "$work/dir/cinema"
: > "$work/dir/clip.mp4"
: > "$work/dir/cover.jpg"

# Completes the words of a command line as bash would for <TAB> at its end
# and prints the candidates sorted, one per line.
complete_line() {
  ( cd "$work/dir" || exit 1
    # bash-completion reads these from an interactive shell's settings.
    source "$framework"
    source "$completion"
    COMP_WORDS=("$@")
    COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _vantrel_scan "$scan" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort )
}

failures=0
expect() {
  local what=$1 expected=$2; shift 2
  local got
  got=$(complete_line "$@" | tr '\n' ' ' | sed 's/ $//')
  if [ "$got" = "$expected" ]; then
    echo "ok: $what"
  else
    echo "FAILED: $what: completing '$*' gave '$got', expected '$expected'"
    failures=$((failures + 1))
  fi
}

browsers=$("$scan" --list-browsers | sort | tr '\n' ' ' | sed 's/ $//')
[ -n "$browsers" ] || { echo "FAILED: vantrel-scan --list-browsers listed nothing"; exit 1; }
expect "every browser the program names" "$browsers" vantrel-scan ""
first=$("$scan" --list-browsers | head -n 1)
expect "a browser by its first letters" "$first" vantrel-scan "${first:0:2}"
expect "options" "--cache-folder" vantrel-scan "$first" --ca
expect "--save and --force among the options" "--save" vantrel-scan "$first" --sa
expect "folders only after --cache-folder" "caches cinema" vantrel-scan "$first" --cache-folder c
expect "nothing for the number of --save" "" vantrel-scan "$first" --save ""
expect "files (and folders on the way) after --save N" "caches cinema clip.mp4 cover.jpg" vantrel-scan "$first" --save 1 c
expect "no second browser" "" vantrel-scan "$first" ""
expect "the browser after an option and its folder" "$first" vantrel-scan --cache-folder caches "${first:0:2}"
[ "$failures" -eq 0 ] || exit 1
