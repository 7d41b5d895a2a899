#!/usr/bin/env bash
# A one-node Slurm cluster on this machine for the farm test, from Debian's
# packages (scripts/install-deps.sh): munged, slurmctld and slurmd, run as
# root (through sudo when not root) without systemd, with their
# configuration, state, spool and logs under build/slurm, on ports other than
# the defaults, and stopped by their process ids.
#
#   scripts/slurm-node.sh start   start the three and wait for the node
#   scripts/slurm-node.sh stop    stop them
#
# Clients find the cluster through SLURM_CONF=build/slurm/slurm.conf.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)/build/slurm
conf=$root/slurm.conf
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

start() {
  mkdir -p "$root"/{state,spool,log,munge}
  chmod 700 "$root/munge"
  [ -f "$root/munge/munge.key" ] || $sudo mungekey --create --keyfile="$root/munge/munge.key"
  local host memory
  host=$(hostname -s)
  memory=$(awk '/MemTotal/ { print int($2 / 1024 / 2) }' /proc/meminfo)
  cat >"$conf" <<CONF
ClusterName=qzfarm
SlurmctldHost=$host
SlurmctldPort=16817
SlurmdPort=16818
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$root/munge/munge.socket
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
StateSaveLocation=$root/state
SlurmdSpoolDir=$root/spool
SlurmctldPidFile=$root/slurmctld.pid
SlurmdPidFile=$root/slurmd.pid
SlurmctldLogFile=$root/log/slurmctld.log
SlurmdLogFile=$root/log/slurmd.log
SlurmctldTimeout=30
SlurmdTimeout=30
MinJobAge=3600
# Array indices below 20 (clusters default to 1001): the farm test's larger
# poster is split into several arrays, as a cluster splits a poster of more
# tiles than its limit.
MaxArraySize=20
# Tiles are small and quick: the one node takes sixteen at once, whatever
# its cores.
SlurmdParameters=config_overrides
NodeName=$host CPUs=16 RealMemory=$memory State=UNKNOWN
PartitionName=farm Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
  $sudo munged --force --key-file="$root/munge/munge.key" --socket="$root/munge/munge.socket" \
    --pid-file="$root/munge/munged.pid" --log-file="$root/log/munged.log" --seed-file="$root/munge/seed"
  # -i: a fresh cluster, whatever an earlier run left in the state folder.
  $sudo slurmctld -f "$conf" -i
  $sudo slurmd -f "$conf"
  local waited
  for waited in $(seq 1 60); do
    if SLURM_CONF=$conf sinfo --noheader --format=%t 2>/dev/null | grep -qx idle; then
      echo "slurm-node: $host idle after ${waited} tries (SLURM_CONF=$conf)"
      return 0
    fi
    sleep 0.5
  done
  echo "slurm-node: the node did not come up; see $root/log" >&2
  tail -n 20 "$root"/log/*.log >&2 || true
  return 1
}

stop() {
  local pidfile pid
  for pidfile in "$root/slurmd.pid" "$root/slurmctld.pid" "$root/munge/munged.pid"; do
    [ -f "$pidfile" ] || continue
    pid=$(cat "$pidfile")
    $sudo kill "$pid" 2>/dev/null || continue
    # Each writes its state on the way out; wait for it, briefly.
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  done
}

case "${1:-}" in
start) start ;;
stop) stop ;;
*)
  echo "usage: $0 start|stop" >&2
  exit 2
  ;;
esac
