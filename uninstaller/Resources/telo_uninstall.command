#!/bin/sh
# Uninstall script of the Selvit and Korvan SDK.
#
#   telo_uninstall.command --print   lists the installed files that are present
#   telo_uninstall.command           removes them
#
# What was installed is read from install_manifest.txt beside this script
# (paths relative to the installation prefix, one per line, written by the
# installation). The manifest names itself too, so the prefix is this
# folder less the manifest's own folder in that list (share/uninstaller by
# default), and a moved installation is still found. Files go first, then
# this bundle's resources, then the uninstaller program itself, then the
# folders that the installation created (install_folders.txt beside this
# script) when they were left empty. A folder that was there before, such
# as an empty share/ or lib/pkgconfig, is never removed: other software may
# expect it. Messages for the reader go to standard output; the exit status
# is 0 only when everything listed is gone.

set -u

case $0 in
  */*) script_dir=${0%/*} ;;
  *) script_dir=. ;;
esac
resources=$(cd -- "$script_dir" && pwd) || {
  echo "Cannot find the folder of the uninstall script."
  exit 1
}
manifest=$resources/install_manifest.txt
created_folders=$resources/install_folders.txt

mode=remove
case $# in
  0) ;;
  1)
    if [ "$1" = "--print" ]; then
      mode=print
    else
      echo "Usage: $0 [--print]"
      exit 2
    fi
    ;;
  *)
    echo "Usage: $0 [--print]"
    exit 2
    ;;
esac

if [ ! -r "$manifest" ]; then
  echo "The list of installed files ($manifest) is missing. Nothing was removed."
  exit 1
fi
entries=$(cat -- "$manifest") || exit 1
# Read now: the list is one of the files removed. An installation that did
# not record its folders leaves every folder in place.
folders=
if [ -r "$created_folders" ]; then
  folders=$(cat -- "$created_folders") || exit 1
fi

# The manifest's own entry gives the resources' place under the prefix.
bundle=
while IFS= read -r entry; do
  case $entry in
    */install_manifest.txt)
      folder=${entry%/install_manifest.txt}
      case $resources in
        */"$folder") bundle=$folder ;;
      esac
      ;;
  esac
done <<END_OF_ENTRIES
$entries
END_OF_ENTRIES
if [ -z "$bundle" ]; then
  echo "The list of installed files ($manifest) does not name itself. Nothing was removed."
  exit 1
fi
prefix=${resources%/"$bundle"}

# Order of removal: 0 = SDK files, 1 = bundle resources, 2 = the manifest, 3 = the program.
rank_of() {
  case $1 in
    "$bundle"/install_manifest.txt) echo 2 ;;
    "$bundle"/*) echo 1 ;;
    */uninstaller) echo 3 ;;
    *) echo 0 ;;
  esac
}

# Only plain relative paths inside the prefix are acted on.
is_safe_entry() {
  case /$1/ in
    //* | */../* | */./* | *//*) return 1 ;;
  esac
  return 0
}

present() {
  [ -e "$1" ] || [ -L "$1" ]
}

failed=0
found=0

handle_entry() {
  path=$prefix/$1
  present "$path" || return 0
  found=1
  if [ "$mode" = print ]; then
    printf '%s\n' "$path"
  elif rm -f -- "$path" && ! present "$path"; then
    printf 'Removed %s\n' "$path"
  else
    printf 'Could not remove %s\n' "$path"
    failed=1
  fi
}

for rank in 0 1 2 3; do
  while IFS= read -r entry; do
    [ -n "$entry" ] || continue
    if ! is_safe_entry "$entry"; then
      if [ "$rank" = 0 ]; then
        printf 'Skipped an entry outside the installation: %s\n' "$entry"
        failed=1
      fi
      continue
    fi
    [ "$(rank_of "$entry")" = "$rank" ] && handle_entry "$entry"
  done <<END_OF_ENTRIES
$entries
END_OF_ENTRIES
done

if [ "$mode" = print ]; then
  [ "$found" = 1 ] || printf 'Nothing of the SDK is installed in %s.\n' "$prefix"
  exit "$failed"
fi

# Children sort after their parents, so reverse order empties the deepest
# first. rmdir removes only empty folders and never a symbolic link.
while IFS= read -r folder; do
  [ -n "$folder" ] || continue
  if ! is_safe_entry "$folder"; then
    printf 'Skipped a folder outside the installation: %s\n' "$folder"
    failed=1
    continue
  fi
  [ -d "$prefix/$folder" ] && rmdir -- "$prefix/$folder" 2>/dev/null &&
    printf 'Removed folder %s\n' "$prefix/$folder"
done <<END_OF_FOLDERS
$(printf '%s\n' "$folders" | LC_ALL=C sort -r -u)
END_OF_FOLDERS

if [ "$failed" = 0 ]; then
  printf 'The SDK was removed from %s.\n' "$prefix"
else
  echo "Some files could not be removed."
fi
exit "$failed"
