#!/usr/bin/env bash
# Checks a Windows DLL's PE tables: it exports exactly the given symbols and
# imports only Windows system DLLs (the C++ runtime is linked in).
# Usage: check_dll.sh <objdump> <dll> <export>...
set -euo pipefail
objdump=$1
dll=$2
shift 2
table=$("$objdump" -p "$dll")
status=0
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$table" |
          sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort)
wanted=$(printf '%s\n' "$@" | sort)
echo "exports: $(echo $exports)"
if [[ "$exports" != "$wanted" ]]; then
  echo "exports differ from: $(echo $wanted)"
  status=1
fi
system='^(kernel32|user32|gdi32|advapi32|shell32|shlwapi|ole32|oleaut32|comctl32|comdlg32|uxtheme|dwmapi|version|winmm|ws2_32|mswsock|iphlpapi|dnsapi|secur32|crypt32|bcrypt|ncrypt|winhttp|wininet|userenv|rpcrt4|dbghelp|ntdll|msvcrt|ucrtbase|shcore|propsys|normaliz|imm32|setupapi|api-ms-win-[a-z0-9-]+)\.dll$'
while read -r name; do
  echo "imports: $name"
  if ! grep -Eqi "$system" <<<"$name"; then
    echo "not a Windows system DLL: $name"
    status=1
  fi
done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$table")
exit $status
