# Shared by scripts/package.sh and scripts/check-packages.sh: where the
# version comes from, the build time every artefact carries, and the names of
# the artefacts. Source it from the repository root.

# The one definition of the version is the top CMakeLists.txt's project(),
# from which the build generates programming/PackageIdentity.h.
vexa_version() {
  sed -n 's/^project(vexa-update VERSION \([0-9.]*\) .*$/\1/p' CMakeLists.txt
}

# The time of the last commit, so two builds of one commit stamp alike.
vexa_source_date_epoch() {
  if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    echo "$SOURCE_DATE_EPOCH"
  else
    # Named safe: CI may run as another user than the checkout's owner.
    git -c safe.directory="$PWD" log -1 --format=%ct
  fi
}

# The name of the package CPack makes in a configured release tree, as
# packaging/CMakeLists.txt gives it (vexa-update-VERSION-WIDTH.zip,
# vexa-update_VERSION_amd64.deb).
vexa_package_name() {   # TREE
  local name
  name=$(cat "$1/package-file-name" 2>/dev/null) && [ -n "$name" ] && echo "$name"
}

# The commands a vexa-update binary names in its own --help: the first word of
# each line under a "Commands:" or "Subcommands:" heading, up to the next
# blank line or heading. RUNNER (optional) runs the binary, for Wine.
vexa_commands() {   # BINARY [RUNNER...]
  local binary=$1; shift
  "$@" "$binary" --help 2>/dev/null | tr -d '\r' | awk '
    /^[A-Za-z][A-Za-z ]*:[[:space:]]*$/ { listing = ($0 ~ /^(Sub)?[Cc]ommands:/); next }
    /^[[:space:]]*$/ { listing = 0; next }
    listing && /^[[:space:]]+[a-z]/ { print $1 }'
}
