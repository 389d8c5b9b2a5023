#!/bin/sh
# wine_run_retry.sh WINE_RUN: the Windows tests' runner, cmake/wine-run.sh,
# with a stand-in for wine. A start that wine itself fails, with its own
# message, is tried again and said so; the program's own failure, and its
# output and status, pass through untouched and are not retried.
set -u
runner=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/bin" "$dir/prefix"
echo "#arch=win64" >"$dir/prefix/system.reg"
cat >"$dir/bin/wineserver" <<'END'
#!/bin/sh
exit 2
END
# Fails to start as wine does the first FAILS times, then runs the program:
# it prints "ran" and ends with status 5, or 3 for "real-failure".
cat >"$dir/bin/wine" <<'END'
#!/bin/sh
count=$(($(cat "$STARTS" 2>/dev/null || echo 0) + 1))
echo "$count" >"$STARTS"
if [ "$count" -le "$FAILS" ]; then
  echo "Application could not be started, or no application associated with the specified file." >&2
  echo "ShellExecuteEx failed: Internal error." >&2
  exit 1
fi
echo ran
[ "$1" = real-failure ] && exit 3
exit 5
END
chmod +x "$dir/bin/wine" "$dir/bin/wineserver"
failures=0
check() {
  if [ "$2" != "$3" ]; then echo "FAILED: $1: expected [$3], got [$2]"; failures=$((failures + 1)); fi
}
run() {
  rm -f "$dir/starts"
  out=$(PATH="$dir/bin:$PATH" STARTS="$dir/starts" FAILS=$1 \
        sh "$runner" win64 "$dir/prefix" "$2" 2>"$dir/err")
  status=$?
}
run 1 program
check "one failed start: the program's output" "$out" ran
check "one failed start: the program's status" "$status" 5
check "one failed start: started twice" "$(cat "$dir/starts")" 2
check "one failed start: the log says so" "$(grep -c 'starting it again' "$dir/err")" 1
run 5 program
check "wine failing every time: three starts, then its status" "$(cat "$dir/starts"):$status" 3:1
run 0 real-failure
check "the program's own failure: its status" "$status" 3
check "the program's own failure: not retried" "$(cat "$dir/starts")" 1
[ "$failures" -eq 0 ] && echo "wine_run_retry: all checks passed"
exit $((failures > 0))
