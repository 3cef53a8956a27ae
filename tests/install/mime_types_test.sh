#!/usr/bin/env bash
# The installed file types as a desktop reads them: `cmake --install` into a DESTDIR, the MIME database built
# there as a package's install step builds it, and xdg-mime naming our types for a native file and a container
# made by cvault, under names that suggest other types (a native file keeps its name; a container may end in
# ".xml"). Exit 77 (skipped) when the desktop's tools are missing.
set -euo pipefail
build=$1
cvault=$2
for tool in update-mime-database xdg-mime mimetype; do
    # Without `mimetype` (libfile-mimeinfo-perl) xdg-mime outside a desktop session falls back to file(1),
    # which does not read the shared MIME database.
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
share=$root/usr/share
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
for file in mime/packages/carryvault.xml icons/hicolor/scalable/mimetypes/application-x-carryvault-native.svg \
    icons/hicolor/scalable/mimetypes/application-x-carryvault-container.svg; do
    [ -f "$share/$file" ] || { echo "not installed: $file"; exit 1; }
done
grep -qx 'MimeType=application/x-carryvault-native;application/x-carryvault-container;' \
    "$share/applications/carryvault.desktop" || { echo "the desktop entry names no types"; exit 1; }
# It warns that the folder is not on XDG_DATA_DIRS: the query below puts it there.
update-mime-database "$share/mime" 2>/dev/null

mkdir -p "$scratch/plain" "$scratch/encrypted"
printf 'a long password for the test\n' >"$scratch/password"
printf 'quarterly figures\n' >"$scratch/plain/report.pdf"
cp "$scratch/plain/report.pdf" "$scratch/plain/notes.txt"
"$cvault" encrypt --format native --password-file "$scratch/password" -o "$scratch/encrypted/report.pdf" \
    "$scratch/plain/report.pdf"
"$cvault" encrypt --format container --password-file "$scratch/password" \
    -o "$scratch/encrypted/notes.txt.xml" "$scratch/plain/notes.txt"

# A session without a desktop named: xdg-mime asks the shared MIME database of the data folders given.
query() {
    env -i PATH="$PATH" HOME="$scratch" XDG_DATA_DIRS="$share" XDG_DATA_HOME="$scratch/data-home" \
        xdg-mime query filetype "$1"
}
status=0
for expected in "report.pdf application/x-carryvault-native" "notes.txt.xml application/x-carryvault-container"; do
    name=${expected% *}
    type=${expected#* }
    found=$(query "$scratch/encrypted/$name")
    echo "$name: $found"
    [ "$found" = "$type" ] || { echo "expected $type"; status=1; }
done
exit $status
