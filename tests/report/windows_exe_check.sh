#!/bin/sh
# A Windows build as a bare Windows would load it: a console program of the
# expected format that imports nothing but the system's own DLLs (the MinGW
# runtime is linked in): KERNEL32 and msvcrt, and those named after EXE.
# Usage: windows_exe_check.sh OBJDUMP FORMAT EXE [DLL...]
objdump=$1 format=$2 exe=$3
shift 3
allowed="kernel32|msvcrt"
for dll in "$@"; do allowed="$allowed|$dll"; done
headers=$("$objdump" -p "$exe") || exit 1
status=0
echo "$headers" | grep -q "file format $format\$" || { echo "$exe: not $format" >&2; status=1; }
echo "$headers" | grep -q "^Subsystem.*(Windows CUI)" || { echo "$exe: not a console program" >&2; status=1; }
others=$(echo "$headers" | grep "DLL Name:" | grep -viE "DLL Name: ($allowed)[.]dll\$")
[ -z "$others" ] || { echo "$exe imports:$others" >&2; status=1; }
exit $status
