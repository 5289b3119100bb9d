#!/usr/bin/env bash
# The private-IP demo: run by demo.sh. The client machine, a router and the
# gateway each get a network namespace (inside a user namespace, so no root
# is needed); the client's adapter "Office LAN" reaches the gateway 10.9.0.2
# through the router; zanpipgw echoes there; the core stand-in opens the
# interface with zanpip, sends three packets, shows them come back and
# closes. Nothing touches the machine's own network.
set -euo pipefail
root=$1
build=$root/build/default

if [[ ${PIP_DEMO_INSIDE:-} != 1 ]]; then
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)" --target zanpipgw zansvc zanpip zantrace iphlpapi >/dev/null
  PIP_DEMO_INSIDE=1 exec unshare --user --map-root-user --net -- "$0" "$root"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Two namespaces held open by a process each.
unshare --net -- sleep 3600 &
router=$!
pids+=("$router")
unshare --net -- sleep 3600 &
gateway=$!
pids+=("$gateway")
sleep 0.2
in_router() { nsenter --net=/proc/$router/ns/net "$@"; }
in_gateway() { nsenter --net=/proc/$gateway/ns/net "$@"; }

ip link set lo up
ip link add pa type veth peer name ra
ip link add rg type veth peer name gw
ip link set pa alias "Office LAN"
ip link set ra netns "$router"
ip link set rg netns "$router"
ip link set gw netns "$gateway"
in_router ip link set lo up
in_router ip addr add 10.1.0.254/24 dev ra
in_router ip addr add 10.9.0.254/24 dev rg
in_router ip link set ra up
in_router ip link set rg up
in_router sysctl -qw net.ipv4.ip_forward=1
in_gateway ip link set lo up
in_gateway ip addr add 10.9.0.2/24 dev gw
in_gateway ip link set gw up
in_gateway ip route add default via 10.9.0.254
ip addr add 10.1.0.1/24 dev pa
ip link set pa up
ip route add default via 10.1.0.254 dev pa

# The gateway's echo prints a line per datagram, prefixed "pipgw:". Started
# by nsenter itself, not through the function: $! is then the echo's own pid
# (nsenter becomes it), not that of a subshell a kill would leave it behind.
nsenter --net=/proc/$gateway/ns/net "$build/tools/zanpipgw" --port 8889 &
pids+=("$!")
sleep 0.3

cp -a "$build/install" "$work/install"
inst=$work/install
export ZAN_REGISTRY_ROOT=$work/registry ZAN_RUNTIME_DIR=$work/run
mkdir -m 700 "$ZAN_REGISTRY_ROOT" "$ZAN_RUNTIME_DIR"
printf '[SOFTWARE\\Vrk\\Telvane]\nInstallPath=sz:%s\n' "$inst" >"$ZAN_REGISTRY_ROOT/HKLM.hive"
cat >"$inst/ZANDOR.INI" <<INI
[Product]
Version=1

[PipInt]
SectionType=INTERFACE
NetworkDLL=zanpip.dll
GatewayAddress=10.9.0.2
UseLan=1
INI

echo "client routes before:"; ip -brief route
"$inst/zansvc" /run PipInt "Hello over the LAN" "second packet" "third packet"
echo "client routes after:"; ip -brief route
