# Sourced by the scripts that run apt-get. A fresh Debian or Ubuntu desktop
# updates itself right after its first boot and holds the package manager's
# locks for minutes; apt-get then fails at once ("Could not get lock"). apt_get
# waits for them instead, says once for whom, and fails with a line of its own
# only after APT_LOCK_WAIT seconds (300 unless set).
#
# apt 2.6 waits by itself (DPkg::Lock::Timeout) only for dpkg's two locks, not
# for the lists' (apt-get update) nor the download cache's, which a run that
# only downloads holds alone; older versions wait for none. So every lock the
# command takes is waited for here, and apt is given the time left for one
# taken in the moment between.

# The lock files `apt-get $1` takes (apt's own configuration says where).
apt_lock_files() {
  local status lists archives
  eval "$(apt-config shell status Dir::State::status/f lists Dir::State::Lists/d \
    archives Dir::Cache::Archives/d)"
  case $1 in
    update) echo "${lists}lock" ;;
    # source and download take none, but read the lists an update rewrites.
    source | download | changelog) echo "${lists}lock" ;;
    *) echo "${status%/*}/lock-frontend ${status%/*}/lock ${archives}lock" ;;
  esac
}

# "pid N: its command" of a process holding one of the lock files; nothing
# when none is held. apt and dpkg take fcntl locks, which /proc/locks lists by
# device and inode (holders only: a line with "->" is a process waiting).
apt_lock_holder() {
  local f dev inode pid cmd
  for f; do
    read -r dev inode < <(stat -L -c '%d %i' "$f" 2>/dev/null) || continue
    # The device as /proc/locks writes it: major:minor in hex (glibc's dev_t).
    pid=$(awk -v id="$(printf '%02x:%02x:%s' $(((dev >> 8 & 0xfff) | (dev >> 32 & ~0xfff))) \
      $(((dev & 0xff) | (dev >> 12 & ~0xff))) "$inode")" \
      '$2 != "->" && $6 == id { print $5; exit }' /proc/locks)
    [[ -n $pid ]] || continue
    # One line: its arguments may hold new lines (a script given with -c).
    cmd=$(tr -s '\000\n\t ' ' ' 2>/dev/null <"/proc/$pid/cmdline") || cmd=""
    cmd=${cmd% }
    [[ ${#cmd} -le 70 ]] || cmd="${cmd:0:67}..."
    echo "pid $pid${cmd:+: $cmd}"
    return 0
  done
}

apt_wait_words() {  # seconds → "5 minutes", "1 minute", "90 seconds"
  if (($1 % 60 == 0 && $1 >= 60)); then
    (($1 == 60)) && echo "1 minute" || echo "$(($1 / 60)) minutes"
  else
    echo "$1 seconds"
  fi
}

# apt_get SUBCOMMAND [ARGUMENTS...]: apt-get once the package manager is free,
# through sudo when not root (but for the downloads into the current folder);
# apt-get's own status, or 100 after the wait.
apt_get() {
  local sudo="" wait=${APT_LOCK_WAIT:-300} start=$SECONDS said="" holder left rc
  case $1 in
    source | download | changelog) ;;
    *) [[ $(id -u) -eq 0 ]] || sudo="sudo" ;;
  esac
  local -a locks
  read -ra locks <<<"$(apt_lock_files "$1")"
  while :; do
    # apt itself looks once a second; there is nothing to be woken by.
    while holder=$(apt_lock_holder "${locks[@]}") && [[ -n $holder ]]; do
      if ((SECONDS - start >= wait)); then
        echo "the package manager ($holder) is still busy after $(apt_wait_words "$wait"):" \
          "run this again when it has finished (APT_LOCK_WAIT=seconds to wait longer)" >&2
        return 100
      fi
      if [[ -z $said ]]; then
        echo "waiting for the package manager ($holder) to finish, up to $(apt_wait_words "$wait")" >&2
        said=1
      fi
      sleep 1
    done
    left=$((wait - (SECONDS - start)))
    ((left > 0)) || left=1
    rc=0
    $sudo apt-get -o DPkg::Lock::Timeout="$left" "$@" || rc=$?
    # A lock taken in the moment between the look and apt's (apt waits for
    # dpkg's only): wait again. Its holder still has it when apt has given up.
    if ((rc != 0 && SECONDS - start < wait)) && [[ -n $(apt_lock_holder "${locks[@]}") ]]; then
      continue
    fi
    return "$rc"
  done
}
