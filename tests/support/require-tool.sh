# Sourced by the shell test runners (the shell side of LUMBO_REQUIRE_ORACLE
# in TestTools.hh). `require_tool PATH...` returns when every tool is there;
# otherwise it names the missing one and ends the test: a failure under CI
# (CI=true), elsewhere a skip (exit 77, which the tests declare as their
# SKIP_RETURN_CODE).
require_tool() {
  for tool in "$@"; do
    [ -x "$tool" ] && continue
    if [ "${CI:-}" = "true" ]; then
      echo "oracle missing (CI=true): $tool"
      exit 1
    fi
    echo "oracle missing: $tool"
    exit 77
  done
}
