# Sourced by the install scripts. Another install (another engineer's, or
# the other install script) may hold dpkg's or apt's lock: wait for it up to
# ten minutes rather than fail at once.
apt_lock_wait_seconds=600

# apt_with_lock_wait APT-GET-ARGUMENTS...: apt-get as root (sudo_cmd), with
# apt's own wait for dpkg's lock, and tried again every 10 s while apt says a
# lock is held (apt-get update takes the package lists' lock without waiting).
apt_with_lock_wait() {
  local deadline=$((SECONDS + apt_lock_wait_seconds)) errors status
  errors=$(mktemp) || return 1
  while :; do
    # (in a condition, so that the callers' set -e does not end the script here)
    if "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout="$apt_lock_wait_seconds" "$@" 2> >(tee "$errors" >&2); then
      status=0
    else
      status=$?
    fi
    wait  # for tee, so that the errors are all in the file
    if [ $status -eq 0 ] || [ "$SECONDS" -ge "$deadline" ] || ! grep -q 'Could not get lock' "$errors"; then
      break
    fi
    echo "apt-get: another install holds a lock; trying again in 10 s" >&2
    sleep 10
  done
  rm -f "$errors"
  return $status
}
