#!/usr/bin/env bash
# news-changelog.sh NEWS: the Debian changelog that NEWS says, on standard
# output. NEWS is where each version's changes are written; the package's
# changelog (debian/changelog, and share/doc/brindle/changelog.gz) is made
# from it. Each numbered section, newest first, becomes an entry: its text
# indented under the version, signed with the date of its "Released on" line.
# "Not released yet" has no version and no date, so it waits for the release
# that numbers it.
set -euo pipefail
maintainer="The Brindle developers <>"
status=0
version= date= body=() entries=0
entry() {
  [ -n "$version" ] || return 0
  [ $((entries++)) -eq 0 ] || echo
  if [ -z "$date" ]; then
    echo "news-changelog.sh: NEWS section $version has no \"Released on YYYY-MM-DD.\" line" >&2
    status=1
  fi
  # Blank lines at either end of the section go; blank lines inside stay.
  while [ ${#body[@]} -gt 0 ] && [ -z "${body[0]}" ]; do body=("${body[@]:1}"); done
  while [ ${#body[@]} -gt 0 ] && [ -z "${body[-1]}" ]; do unset 'body[-1]'; done
  printf 'brindle (%s) unstable; urgency=medium\n\n' "$version"
  local line
  for line in "${body[@]}"; do
    if [ -n "$line" ]; then printf '  %s\n' "$line"; else echo; fi
  done
  printf '\n -- %s  %s\n' "$maintainer" "$(LC_ALL=C date -u -R -d "${date:-1970-01-01}")"
}
mapfile -t lines <"$1"
section=
for ((i = 0; i < ${#lines[@]}; i++)); do
  line=${lines[i]}
  next=${lines[i + 1]:-}
  if [[ $next =~ ^-+$ && -n $line ]]; then  # a section's title, underlined
    entry
    version= date= body=()
    section=$line
    [[ $line =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] && version=$line
    ((++i))
  elif [ -n "$version" ]; then
    if [ -z "$date" ] && [[ $line =~ ^Released\ on\ ([0-9]{4}-[0-9]{2}-[0-9]{2})\.$ ]]; then
      date=${BASH_REMATCH[1]}
    else
      body+=("$line")
    fi
  fi
done
entry
[ -n "$section" ] || { echo "news-changelog.sh: no sections in $1" >&2; exit 1; }
exit $status
