#!/usr/bin/env bash
# The main job: one radio interface, end to end.
#
# usage: demo.sh [--api] [dataradio|datatac|mobitex|dialup|norcom|privateip]   (dataradio by default)
#
# With --api the core waits for a client instead: the command-line client
# opens the interface, logs on to the gateway's account "demo", asks for the
# signal strength, follows the core's packets and shuts the core down.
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

api=0
if [[ ${1:-} == --api ]]; then api=1; shift; fi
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
    echo "usage: demo.sh [--api] [dataradio|datatac|mobitex|dialup|norcom|privateip]" >&2
    exit 2
    ;;
esac

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target "$simulator" zansvc "$driver" zanapiclient zan_data_files >/dev/null

work=$(mktemp -d)
sim_pid=
echo_pid=
cleanup() {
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
if [[ $api == 0 ]]; then
  "$inst/zansvc" /run ConnInt1 "Hello over the radio" "second packet" "third packet"
  exit
fi

# The client API: the gateway's account (its password on standard input),
# the core serving clients and sending its packets once one logged on, and
# the command-line client doing what the dialer does.
printf '[Demo]\nSectionType=CONNECTION\nPreferredInterface=ConnInt1\n' >>"$inst/ZANDOR.INI"
printf 'demo-password\n' | "$inst/zansvc" /account demo "Demo unit"
"$inst/zansvc" /run "" "Hello over the radio" "second packet" "third packet" &
core_pid=$!
printf 'demo-password\n' | "$build/tools/zanapiclient" --wait 10 --interface ConnInt1 --connection Demo \
  --account demo --signal --received 3 --shutdown
wait "$core_pid"
