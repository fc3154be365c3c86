#!/bin/sh
# Installs Varnello for you alone, under ~/.local: the program in ~/.local/bin, its web module in
# ~/.local/lib/varnello-desktop and, in your data
# folder (~/.local/share), its menu entry (which also makes it the handler of varnello: links and
# offers it for MXF files), icons, metainfo, man page and copyright file. Installing again replaces
# them. uninstall.sh (kept in the data folder as varnello-desktop/uninstall.sh) removes exactly what
# this put there. No root needed: this copy of Varnello updates itself.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
home=${HOME:?HOME is not set}
case $home in /*) ;; *) echo "install.sh: HOME must be an absolute path" >&2; exit 1 ;; esac
bin=$home/.local/bin
lib=$home/.local/lib
data=$home/.local/share
# A relative XDG_DATA_HOME is invalid and ignored, as the desktop does.
case ${XDG_DATA_HOME:-} in /*) data=$XDG_DATA_HOME ;; esac
case $bin$lib$data in *'
'*) echo "install.sh: a folder name with a line break cannot be recorded" >&2; exit 1 ;; esac

record_dir=$data/varnello-desktop
record=$record_dir/installed
apps=$data/applications

# The record's own folder first, noting which of its folders are new once the record exists.
new_dirs=""
dir=$record_dir
while [ ! -d "$dir" ]; do
    new_dirs="$dir/
$new_dirs"
    dir=$(dirname "$dir")
done
mkdir -p "$record_dir"
touch "$record"
had_cache=no
[ -e "$apps/mimeinfo.cache" ] && had_cache=yes

note() { grep -qxF "$1" "$record" || printf '%s\n' "$1" >>"$record"; }
printf '%s' "$new_dirs" | while IFS= read -r dir; do note "$dir"; done

make_dir() { # folder: creates it and each missing parent, noting each one made
    [ -d "$1" ] && return
    make_dir "$(dirname "$1")"
    # Whatever the umask: the program loads its web module only from folders nobody else can change.
    mkdir -m 0755 "$1"
    note "$1/"
}

place() { # source target mode: a whole new file renamed into place, so a running program is untouched
    make_dir "$(dirname "$2")"
    cp "$1" "$2.new-$$"
    chmod "$3" "$2.new-$$"
    mv -f "$2.new-$$" "$2"
    note "$2"
}

# Desktop entry Exec: the program's absolute path as one argument by the entry's rules. Every % is
# doubled; a path with a reserved character is quoted, with each of " ` $ \ behind a backslash inside
# the quotes; then every backslash is doubled for the entry's string. A plain path stays bare: some
# launchers (xdg-open without a known desktop) take the Exec line's first word as the program, quotes
# and all. GLib's launchers look for the program before they undo "%%", so a path with a % is handed
# to a shell they find, as its $0.
exec_arg() { # text: it as one argument of an Exec line, before the string's escapes
    if printf '%s' "$1" | grep -q "[[:space:]\"'\\\\<>~|&;\$*?#()\`]"; then
        printf '"%s"' "$(printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g')"
    else
        printf '%s' "$1"
    fi
}
exec_path=$(exec_arg "$(printf '%s' "$bin/varnello" | sed -e 's/%/%%/g')")
case $bin in *%*) exec_path="sh -c $(exec_arg 'exec "$0" "$@"') $exec_path" ;; esac
exec_path=$(printf '%s' "$exec_path" | sed -e 's/\\/\\\\/g')

cd "$here/files"
find . -type f | sort | while IFS= read -r file; do
    file=${file#./}
    case $file in
    bin/*) place "$file" "$bin/${file#bin/}" 0755 ;;
    lib/*) place "$file" "$lib/${file#lib/}" 0644 ;;
    share/applications/*.desktop)
        entry=$(mktemp)
        sed "s|^Exec=varnello |Exec=$(printf '%s' "$exec_path" | sed 's/[|&\\]/\\&/g') |" "$file" >"$entry"
        place "$entry" "$data/${file#share/}" 0644
        rm -f "$entry"
        ;;
    share/*) place "$file" "$data/${file#share/}" 0644 ;;
    esac
done
place "$here/uninstall.sh" "$record_dir/uninstall.sh" 0755
[ $had_cache = no ] && note "$apps/mimeinfo.cache"

# The menu learns of the entry and its link and file types.
if command -v update-desktop-database >/dev/null; then
    update-desktop-database -q "$apps" || true
fi

echo "Varnello is installed for you: $bin/varnello, and Varnello in the applications menu."
case :$PATH: in *":$bin:"*) ;; *) echo "($bin is not on your PATH; the menu entry works all the same.)" ;; esac
echo "To remove it: $record_dir/uninstall.sh"
