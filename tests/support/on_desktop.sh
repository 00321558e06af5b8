#!/bin/sh
# Runs a test on the X display and the sound server CTest gave it from the resource spec
# (CTEST_RESOURCE_GROUP_0_DISPLAYS / _SOUND_SERVERS, "id:N,slots:1"). Number 0 is the
# environment's own; number N another that scripts/services started and named in
# VESK_DISPLAY_N and VESK_SOUND_SERVER_N. Without a spec the test runs as it is.
set -eu
number() { n=${1#id:}; echo "${n%%,*}"; }
if [ -n "${CTEST_RESOURCE_GROUP_0_DISPLAYS:-}" ]; then
  n=$(number "$CTEST_RESOURCE_GROUP_0_DISPLAYS")
  if [ "$n" != 0 ]; then
    eval "display=\${VESK_DISPLAY_$n:-}"
    [ -n "$display" ] || { echo "on_desktop: no display $n is running (scripts/services)" >&2; exit 1; }
    export DISPLAY="$display"
  fi
fi
if [ -n "${CTEST_RESOURCE_GROUP_0_SOUND_SERVERS:-}" ]; then
  n=$(number "$CTEST_RESOURCE_GROUP_0_SOUND_SERVERS")
  if [ "$n" != 0 ]; then
    eval "server=\${VESK_SOUND_SERVER_$n:-}"
    [ -n "$server" ] || { echo "on_desktop: no sound server $n is running (scripts/services)" >&2; exit 1; }
    export PULSE_SERVER="$server"
  fi
fi
exec "$@"
