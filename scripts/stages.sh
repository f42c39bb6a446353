# Sourced by the build and test scripts: runs named stages and prints how long
# each took, so the slow one stands out in a CI log.
kestrane_stage_times=()

stage() { # <name> <command...>
  local name=$1 start status=0
  shift
  start=$SECONDS
  echo "== $name =="
  "$@" || status=$?
  kestrane_stage_times+=("$(printf '%-22s %5d s%s' "$name" $((SECONDS - start)) "$([[ $status -eq 0 ]] || echo "  (failed: $status)")")")
  echo "== $name: $((SECONDS - start)) s =="
  return $status
}

stage_summary() {
  echo "== Stage times =="
  printf '%s\n' "${kestrane_stage_times[@]}"
}
