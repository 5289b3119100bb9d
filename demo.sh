#!/usr/bin/env bash
# The main job: one radio interface, end to end.
#
# usage: demo.sh [--api|--dial|--gui] [dataradio|datatac|mobitex|dialup|norcom|privateip]   (dataradio by default)
#
# With --api the core waits for a client instead: the command-line client
# opens the interface, logs on to the gateway's account "demo", asks for the
# signal strength, follows the core's packets and shuts the core down.
#
# With --dial the dialer program connects the connection "Demo" with the
# account's values on its command line, then the client shuts the core down.
#
# With --gui the connection manager lists "Demo": on the user's display when
# DISPLAY or WAYLAND_DISPLAY is set (a double-click connects; the password is
# "demo-password"), otherwise on a private Xvfb display where this script
# connects and disconnects it with real keys and writes a screenshot of each
# stage to the folder it names.
#
# Starts the network's modem simulator on a pseudo-terminal, writes a
# connection into a temporary copy of the install folder (ZANDOR.INI and the
# serial provider's line settings), runs the core stand-in with the
# network's driver, brings the interface up, sends a few packets, shows them
# come back and closes. The simulator's lines start with its name.
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
build=$root/build/default

mode=run
case "${1:-}" in
  --api) mode=api; shift ;;
  --dial) mode=dial; shift ;;
  --gui) mode=gui; shift ;;
esac
network=${1:-dataradio}
case "$network" in
  dataradio)
    simulator=zandrsim sim_args=(--gateway AA) driver=zanmobdr line="DataRadio Modem"
    # ModemCapabilities 324 = 0x144: network status, transmitter status and
    # signal quality.
    section="NetworkDLL=zanmobdr.dll
SerialPort=DataRadio Modem
BaudRate=19200
ModemConnectTimeout=30000
ModemResponseTimeout=2000
ModemCapabilities=324
ModemBufferSize=1024
InitStates=1 2 3 4
ModemQueryTimeout=5000
ModemCharacterTimeout=500
ModemSendRetries=3
LastBDLCAddress=AB"
    ;;
  datatac)
    simulator=zandtsim sim_args=() driver=zanmobdt line="DataTAC Modem"
    section="NetworkDLL=zanmobdt.dll
SerialPort=DataTAC Modem
UserHeader=TE1
ModemCapabilities=508"
    ;;
  mobitex)
    # MASC 2 to the modem; the gateway's MAN.
    simulator=zanmtsim sim_args=() driver=zanmobmt line="Mobitex Modem"
    section="NetworkDLL=zanmobmt.dll
SerialPort=Mobitex Modem
BaudRate=19200
GWMAN=100000
MascVersion=2
MpakQueueSize=5"
    ;;
  dialup)
    # A Hayes modem dialing the gateway; the driver announces its address
    # and the gateway echoes it.
    simulator=zanpssim sim_args=() driver=zanmobps line="Dial Modem"
    section="NetworkDLL=zanmobps.dll
SerialPort=Dial Modem
BaudRate=115200
local_country_value=1
local_ac=919
local_co=555
local_number=1234
DialString=5551000
short-hold-timeout=30
afterCarrierDelay=0
connection-timeout=60
connect-retry-interval=5
ModemCapabilities=0xC1
auto-reconnect=0
connect-retries=2
enable-callback=1"
    ;;
  norcom)
    # The satellite modem; the gateway's and this terminal's MANs.
    simulator=zannrsim sim_args=() driver=zanmobnr line="NORCOM Modem"
    section="NetworkDLL=zanmobnr.dll
SerialPort=NORCOM Modem
GatewayMAN=7
TerminalMAN=9
X121Address=31102"
    ;;
  privateip)
    # No modem: a LAN in network namespaces of its own (client, router,
    # gateway), the gateway's UDP echo zanpipgw, the core with zanpip.
    exec "$root/tools/pipgw/demo_privateip.sh" "$root"
    ;;
  *)
    echo "usage: demo.sh [--api|--dial|--gui] [dataradio|datatac|mobitex|dialup|norcom|privateip]" >&2
    exit 2
    ;;
esac

cmake --preset default >/dev/null
targets=("$simulator" zansvc "$driver" zanapiclient zan_data_files)
if [[ $mode == dial || $mode == gui ]]; then targets+=(zandial zanpopup zanmsg zantrace); fi
if [[ $mode == gui ]]; then targets+=(zangui zanguip zan_xshot); fi
cmake --build --preset default -j "$(nproc)" --target "${targets[@]}" >/dev/null

work=$(mktemp -d)
sim_pid=
echo_pid=
core_pid=
gui_pid=
xvfb_pid=
cleanup() {
  # The programs of the GUI road first, the display last.
  for pid in $gui_pid $core_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  # The dialer's pop-up window outlives the dialer: the one of this install.
  if [[ -n ${inst:-} ]]; then
    for pid in $(pgrep -x -f "$inst/zanpopup" || true); do kill "$pid" 2>/dev/null || true; done
  fi
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  if [[ -n $sim_pid ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  # The simulator's last lines, then the printer ends with its output.
  if [[ -n $echo_pid ]]; then wait "$echo_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A private install folder, registry and runtime folder, so nothing written
# here reaches the build or the user's own settings.
cp -a "$build/install" "$work/install"
inst=$work/install
export ZAN_REGISTRY_ROOT=$work/registry ZAN_RUNTIME_DIR=$work/run
mkdir -m 700 "$ZAN_REGISTRY_ROOT" "$ZAN_RUNTIME_DIR"
printf '[SOFTWARE\\Vrk\\Telvane]\nInstallPath=sz:%s\n' "$inst" >"$ZAN_REGISTRY_ROOT/HKLM.hive"
# The network drivers as the product's installer registers them.
cat "$inst/drivers.hive" >>"$ZAN_REGISTRY_ROOT/HKLM.hive"

# The simulator prints the path of the driver's side first, then what
# crosses the line.
mkfifo "$work/sim.out"
"$build/tools/$simulator" ${sim_args[@]+"${sim_args[@]}"} >"$work/sim.out" &
sim_pid=$!
exec 3<"$work/sim.out"
if ! IFS= read -r -t 10 slave <&3; then
  echo "demo: the simulator did not start" >&2
  exit 1
fi
cat <&3 &  # the simulator's lines as they happen
echo_pid=$!
exec 3<&-

# The serial provider's line: the driver's SerialPort names it.
printf '%s\n' "# line name = device path" "$line = $slave" >"$inst/telephony.ini"

# One connection of the chosen network.
cat >"$inst/ZANDOR.INI" <<INI
[Product]
Version=1

[ConnInt1]
SectionType=INTERFACE
$section
INI

# The core opens the interface, sends the packets once it is open, waits
# for them to come back and closes; it prints the events and packets.
if [[ $mode == run ]]; then
  "$inst/zansvc" /run ConnInt1 "Hello over the radio" "second packet" "third packet"
  exit
fi

# The client API: the gateway's account (its password on standard input),
# the core serving clients and sending its packets once one logged on.
printf '[Demo]\nSectionType=CONNECTION\nPreferredInterface=ConnInt1\n' >>"$inst/ZANDOR.INI"
printf 'demo-password\n' | "$inst/zansvc" /account demo "Demo unit"
# The manager's connection stays up until the user ends it: its core sends
# no packets of its own.
if [[ $mode == gui ]]; then
  "$inst/zansvc" /run &
else
  "$inst/zansvc" /run "" "Hello over the radio" "second packet" "third packet" &
fi
core_pid=$!

if [[ $mode == api ]]; then
  # The command-line client does what the dialer does.
  printf 'demo-password\n' | "$build/tools/zanapiclient" --wait 10 --interface ConnInt1 --connection Demo \
    --account demo --signal --received 3 --shutdown
  wait "$core_pid"
  core_pid=
  exit
fi

# Waits up to $2 tenths of a second for the command $1 to succeed.
await() {
  local i
  for ((i = 0; i < $2; i++)); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  return 1
}
sleep 1

if [[ $mode == dial ]]; then
  # The dialer's dialogs on the user's display, or on no screen at all.
  if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then export QT_QPA_PLATFORM=offscreen; fi
  set +e
  "$inst/zandial" /u:demo /p:demo-password /x Demo
  code=$?
  set -e
  echo "demo: the dialer ended with $code (0: connected)"
  sleep 2
  "$inst/zansvc" /exit || true
  wait "$core_pid" || true
  core_pid=
  exit "$code"
fi

# --gui: a user who may make connections; the manager asks before it
# disconnects.
printf '[ZANDOR]\nUserAuthorityLevel=1\nConfirmations=1\n' >>"$inst/ZANDOR.INI"
if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  echo "demo: double-click \"Demo\" to connect (account demo, password demo-password); close the window to end"
  "$inst/zangui"
  "$inst/zansvc" /exit || true
  wait "$core_pid" || true
  core_pid=
  exit
fi

# No display: a private Xvfb, real keys through xdotool, a screenshot of
# each stage.
for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "demo: --gui without a display needs $tool" >&2
    exit 1
  fi
done
shots=$build/demo-gui
rm -rf "$shots"
mkdir -p "$shots"
mkfifo "$work/xvfb.out"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/xvfb.out" 2>/dev/null &
xvfb_pid=$!
if ! IFS= read -r -t 15 number <"$work/xvfb.out"; then
  echo "demo: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=:$number XAUTHORITY=/dev/null QT_QPA_PLATFORM=xcb QT_STYLE_OVERRIDE=Fusion
shot() {
  sleep 0.5
  "$build/testbin/zan_xshot" "$shots/$1.png"
  echo "demo: $shots/$1.png"
}
window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
awaitWindow() {
  local id=
  for ((i = 0; i < 150; i++)); do
    id=$(window "$1")
    if [[ -n $id ]]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  echo "demo: the window \"$1\" did not show" >&2
  return 1
}

"$inst/zangui" &
gui_pid=$!
main=$(awaitWindow "Connection Manager")
# Where the window is: the second large icon (Demo; the first stands for a
# new connection) is 111, 32 into it.
eval "$(xdotool getwindowgeometry --shell "$main")"
demo_x=$((X + 111)) demo_y=$((Y + 32))
shot 1-list
xdotool mousemove --sync "$demo_x" "$demo_y" click --repeat 2 --delay 80 1
logon=$(awaitWindow "Connect to Demo")
xdotool windowfocus --sync "$logon"
xdotool type --delay 30 demo
xdotool key Tab
xdotool type --delay 30 demo-password
shot 2-logon
xdotool key Return
sleep 1
shot 3-after-logon
# The manager asks the core every 3 s; the dialer ends once connected.
for ((i = 0; i < 100; i++)); do
  if [[ -z $(window "Connect to Demo") ]]; then break; fi
  sleep 0.1
done
sleep 4
shot 4-connected
# Return on the connected item disconnects, after the question.
xdotool mousemove --sync $((demo_x + 2)) $((demo_y + 2)) mousemove --sync "$demo_x" "$demo_y" click 1
xdotool key Return
sleep 1
shot 5-disconnect-question
xdotool key Return
sleep 3
shot 6-disconnected
echo "demo: the screenshots are in $shots"
