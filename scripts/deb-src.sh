# Sourced by the scripts that take files from Debian's source packages: makes
# apt see the source archives beside the binary ones this machine already uses
# (it adds /etc/apt/sources.list.d/vantor-receiver-src.* when none is listed).
source "$(dirname "${BASH_SOURCE[0]}")/apt.sh"
enable_deb_src() {
  local sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  grep -rqsE '^(Types: *deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/ && return 0
  echo "adding Debian's source archives to apt's sources (vantor-receiver-src)"
  local f=/etc/apt/sources.list.d/debian.sources
  [[ -f $f ]] && sed 's/^Types: deb$/Types: deb-src/' "$f" | $sudo tee /etc/apt/sources.list.d/vantor-receiver-src.sources >/dev/null
  if [[ -f /etc/apt/sources.list ]] && grep -q '^deb ' /etc/apt/sources.list; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $sudo tee /etc/apt/sources.list.d/vantor-receiver-src.list >/dev/null
  fi
  apt_get update -q
}
