#!/bin/sh
# Removes what install.sh put under ~/.local, as it recorded it, and nothing else: your settings,
# projects and the web engine's storage in the data folder's app.varnello.desktop stay, and so does
# the cache folder's app.varnello.desktop.
set -eu

home=${HOME:?HOME is not set}
data=$home/.local/share
case ${XDG_DATA_HOME:-} in /*) data=$XDG_DATA_HOME ;; esac
record=$data/varnello-desktop/installed
apps=$data/applications

if [ ! -f "$record" ]; then
    echo "uninstall.sh: Varnello is not installed for you (no $record)" >&2
    exit 1
fi

# Files first, then the folders install.sh made, deepest first, each only once it is empty.
grep -v '/$' "$record" | while IFS= read -r file; do
    case $file in "$apps/mimeinfo.cache") continue ;; esac
    rm -f "$file"
done
if command -v update-desktop-database >/dev/null && [ -d "$apps" ] && ls "$apps" | grep -q '\.desktop$'; then
    update-desktop-database -q "$apps" || true
elif grep -qxF "$apps/mimeinfo.cache" "$record"; then
    rm -f "$apps/mimeinfo.cache"
fi
# The program puts its web module beside itself when an update brings one; a later install records it.
module_dir=$home/.local/lib/varnello-desktop
rm -f "$module_dir/varnello-web.so" "$module_dir"/.varnello-web.so.new-*
dirs=$(grep '/$' "$record" | awk '{ print length($0) " " $0 }' | sort -rn | cut -d' ' -f2-)
rm -f "$record"
printf '%s\n' "$dirs" | while IFS= read -r dir; do
    [ -n "$dir" ] && rmdir "${dir%/}" 2>/dev/null || true
done
rmdir "$module_dir" 2>/dev/null || true
cache=$home/.cache
case ${XDG_CACHE_HOME:-} in /*) cache=$XDG_CACHE_HOME ;; esac
echo "Varnello is removed. Your settings, projects and the site's storage stay in $data/app.varnello.desktop;"
echo "remove that folder to forget them, and $cache/app.varnello.desktop to free its cache."
