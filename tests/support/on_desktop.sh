#!/bin/sh
# Runs a test on the X display and the sound server CTest gave it from the resource spec
# (CTEST_RESOURCE_GROUP_0_DISPLAYS / _SOUND_SERVERS, "id:N,slots:1"). Number 0 is the
# environment's own; number N another that scripts/services started and named in
# VESK_DISPLAY_N and VESK_SOUND_SERVER_N. Without a spec the test runs as it is.
set -eu
# use ALLOCATION VARIABLE NAMES_PREFIX WHAT
use() {
  [ -n "$1" ] || return 0
  n=${1#id:}
  n=${n%%,*}
  [ "$n" != 0 ] || return 0
  eval "value=\${$3$n:-}"
  [ -n "$value" ] || { echo "on_desktop: no $4 $n is running (scripts/services)" >&2; exit 1; }
  export "$2=$value"
}
use "${CTEST_RESOURCE_GROUP_0_DISPLAYS:-}" DISPLAY VESK_DISPLAY_ display
use "${CTEST_RESOURCE_GROUP_0_SOUND_SERVERS:-}" PULSE_SERVER VESK_SOUND_SERVER_ "sound server"
exec "$@"
