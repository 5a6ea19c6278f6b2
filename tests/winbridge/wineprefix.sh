# Wine prefixes for simulated Windows machines, sourced before tests/bridge/machines.sh. A prefix
# is made once per build tree (the template: 6-7 s and ~590 MB) and each machine gets a writable
# copy of it for nothing: an overlay mount in the caller's own mount namespace, gone with it. To
# wine each copy is a prefix of its own, so each machine has a wineserver of its own (named
# objects belong to a server: two Windows machines on one would share one ring), started in the
# caller's network.
#   wine_template DIR     makes DIR a prefix of $WINEARCH unless it is one (one maker at a time)
#   wine_machine NAME     "machine NAME" with a copy of $WINE_TEMPLATE as its WINEPREFIX (its
#                         first wine program starts its server)
#   wine_stop             ends the copies' servers and unmounts the copies (before cleanup)
# From the environment: WINEARCH, WINE_TEMPLATE. Needs root (mounts).

# The caller runs again in a mount namespace of its own: its overlays are seen by it and its
# machines only, and need no unmounting if it is killed. A caller that shifts its arguments
# away before it sources this file keeps them first in script_args.
if [ -z "${QNA_OWN_MOUNTS:-}" ]; then
  [ -n "${script_args+set}" ] || script_args=("$@")
  QNA_OWN_MOUNTS=1 exec unshare -m --propagation private -- "$BASH" "$0" "${script_args[@]}"
fi

export WINEARCH WINEDEBUG=-all,err+module WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d
unset DISPLAY WAYLAND_DISPLAY WINEPREFIX
wine_copies=()

wine_template() {
  local dir=$1 lock
  mkdir -p "$(dirname "$dir")"
  exec {lock}>"$dir.lock"
  flock "$lock"
  if ! grep -qsx "#arch=$WINEARCH" "$dir/system.reg"; then
    rm -rf "$dir" "$dir.new"
    mkdir "$dir.new"
    # Its server ends before the rename: no copy may find it running. It is let end by itself,
    # not told to: wineboot returns while the boot wine's loader started beside it for the
    # unmade prefix still restarts the services, and a server ended then may save a prefix half
    # made (cmake/wine-fixture.sh).
    local booted=0
    WINEPREFIX=$dir.new wineboot -i >"$dir.log" 2>&1 </dev/null || booted=$?
    WINEPREFIX=$dir.new wineserver -w >/dev/null 2>&1
    if [ "$booted" -ne 0 ]; then
      exec {lock}>&-
      echo "wineboot failed ($booted) for $dir:"
      cat "$dir.log"
      return 1
    fi
    mv "$dir.new" "$dir"
  fi
  exec {lock}>&-
}

wine_machine() {
  local name=$1 copy=$work/wine/$1 fd
  mkdir -p "$copy" "$copy.upper" "$copy.work"
  mount -t overlay overlay -o "lowerdir=$WINE_TEMPLATE,upperdir=$copy.upper,workdir=$copy.work" "$copy" ||
    fail "cannot mount a copy of $WINE_TEMPLATE"
  wine_copies+=("$copy")
  machine "$name"
  eval "fd=\$ctl_$name"
  echo "export WINEPREFIX=$copy" >&"$fd"
}

wine_stop() {
  local copy
  for copy in "${wine_copies[@]}"; do
    { WINEPREFIX=$copy wineserver -k; WINEPREFIX=$copy wineserver -w; umount -l "$copy"; } 2>/dev/null
  done
  wine_copies=()
}
