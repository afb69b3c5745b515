#!/usr/bin/env bash
# symbols.sh LIBRARY...
# Fails when a library defines a strong symbol outside the namespace pixelsheet.
# Weak symbols (templates and inline functions the standard library instantiates)
# and the few that the linker itself puts into a shared library are allowed, and
# so are AddressSanitizer's markers of our own globals.
set -euo pipefail
status=0
for lib in "$@"; do
  symbols=$(nm -C --defined-only "$lib")
  outside=$(echo "$symbols" |
    awk '$2 ~ /^[A-Z]$/ && $2 != "W" && $2 != "V" && $2 != "A" { $1 = ""; $2 = ""; sub(/^  /, ""); print }' |
    sed -E 's/^(vtable|typeinfo|typeinfo name|guard variable|VTT|construction vtable) for //;
            s/^((non-)?virtual|covariant return) thunk to //' |
    grep -Ev '^(pixelsheet::|__odr_asan\._ZN10pixelsheet|_init$|_fini$|_edata$|_end$|__bss_start$)' | sort -u || true)
  if [ -n "$outside" ]; then
    echo "$lib defines symbols outside the namespace pixelsheet:" >&2
    echo "$outside" | sed 's/^/  /' >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "symbols.sh: $# libraries, every strong symbol in pixelsheet::"
exit $status
