#!/usr/bin/env bash
# The Windows executable stands alone: it imports only DLLs that every Windows x86-64 has, and it
# carries its manifest (UTF-8 code page, long paths, asInvoker) and version resource.
#
#   tests/windows/check-exe.sh <orvane-pdf-studio.exe> <version>
set -uo pipefail
exe=$1 version=$2
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
failed=0
fail() { echo "FAIL: $*"; failed=1; }

system_dlls=' advapi32.dll bcrypt.dll crypt32.dll gdi32.dll kernel32.dll msvcrt.dll mswsock.dll
  ntdll.dll ole32.dll secur32.dll shell32.dll user32.dll winmm.dll ws2_32.dll iphlpapi.dll
  normaliz.dll wldap32.dll '
imports=$("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
[[ -n $imports ]] || fail "no import table in $exe"
for dll in $imports; do
  [[ " $(echo $system_dlls) " == *" $dll "* ]] || fail "imports $dll, which is not a Windows system DLL"
done
echo "imports: $(echo $imports)"

has() { LC_ALL=C grep -c -a -F -- "$1" "$exe" >/dev/null; }
# Version strings are UTF-16LE in the resource: a NUL after each (ASCII) character.
has_utf16() {
  local pattern
  pattern=$(printf '%s' "$1" | sed 's/[][\.*^$+?(){}|]/\\&/g; s/\\\?./&\\x00/g')
  LC_ALL=C grep -c -a -P -- "$pattern" "$exe" >/dev/null
}

for text in '<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>' \
  '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
  'level="asInvoker"'; do
  has "$text" || fail "manifest lacks $text"
done
for text in "Orvane PDF Studio" "$version" "orvane-pdf-studio.exe"; do
  has_utf16 "$text" || fail "version resource lacks \"$text\""
done
exit $failed
