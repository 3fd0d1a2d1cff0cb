#!/usr/bin/env bash
# A one-node SLURM cluster on this machine, for the tests and benchmarks that
# run futures as SLURM jobs. Everything it writes (munge key and socket,
# slurm.conf, state, spool, logs, pid files) lives in one private folder, so
# it neither reads nor changes the machine's own /etc/slurm or munge.
#
#   tools/slurm.sh start   start munged, slurmctld and slurmd; print the
#                          line that points SLURM's clients at this cluster
#   tools/slurm.sh stop    stop the three daemons it started
#   tools/slurm.sh env     print that line again
#
# ZYGOTAB_SLURM_DIR (default /tmp/zygotab-slurm) is the folder;
# ZYGOTAB_SLURM_PORT (default 6917) the controller's port, the node's is the
# next one (away from SLURM's defaults, so a cluster of the machine's own
# is not disturbed). Runs as root: slurmd must start jobs as their user.
set -euo pipefail

dir=${ZYGOTAB_SLURM_DIR:-/tmp/zygotab-slurm}
port=${ZYGOTAB_SLURM_PORT:-6917}
conf="$dir/slurm.conf"
socket="$dir/munge/munge.socket"

say() { echo "slurm.sh: $*" >&2; }

pid_alive() { [ -f "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }

write_conf() {
  local host cpus memory
  host=$(hostname -s)
  # The node's own description, so that slurmd registers without a mismatch
  # that would drain the node.
  cpus=$(slurmd -C | sed -n 's/.*CPUs=\([0-9]*\).*/\1/p')
  memory=$(slurmd -C | sed -n 's/.*RealMemory=\([0-9]*\).*/\1/p')
  cat >"$conf" <<EOF
ClusterName=zygotab
SlurmctldHost=$host
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
SchedulerType=sched/backfill
# A submitted batch job is only tested, never started, by the call that
# submits it: it starts at the controller's next pass over the queue. Those
# passes come once a second, which no setting shortens; batch_sched_delay=0
# lets the first pass after a submission take the job (by default a pass
# may put it off for up to 3 s), so that the tests and benchmarks time the
# jobs rather than the wait.
SchedulerParameters=batch_sched_delay=0
InactiveLimit=0
KillWait=5
MinJobAge=60
SlurmctldTimeout=30
SlurmdTimeout=30
Waittime=0
NodeName=$host CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=main Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
}

start() {
  if [ "$(id -u)" -ne 0 ]; then say "must run as root"; exit 1; fi
  for program in munged mungekey slurmctld slurmd sinfo; do
    command -v "$program" >/dev/null || { say "$program not found (Debian packages munge, slurm-wlm)"; exit 1; }
  done
  if pid_alive "$dir/slurmctld.pid"; then say "already running in $dir"; env_line; return; fi
  mkdir -p "$dir"/{munge,state,spool,log}
  chmod 700 "$dir/munge"
  [ -f "$dir/munge/munge.key" ] || mungekey --create --keyfile="$dir/munge/munge.key"
  chmod 600 "$dir/munge/munge.key"
  munged --force --socket="$socket" --key-file="$dir/munge/munge.key" \
    --pid-file="$dir/munge/munged.pid" --log-file="$dir/log/munged.log" \
    --seed-file="$dir/munge/munged.seed"
  write_conf
  export SLURM_CONF="$conf"
  slurmctld -f "$conf"
  slurmd -f "$conf"
  # The node is ready when the controller sees it idle.
  local i state=
  for i in $(seq 1 60); do
    state=$(sinfo -h -N -o '%T' 2>/dev/null | head -n 1 || true)
    [ "$state" = idle ] && break
    sleep 0.5
  done
  if [ "$state" != idle ]; then
    say "the node did not come up (state '${state:-none}'); logs in $dir/log"
    tail -n 20 "$dir"/log/*.log >&2 || true
    stop
    exit 1
  fi
  say "one-node cluster up in $dir"
  env_line
}

stop() {
  local name
  for name in slurmd slurmctld munge/munged; do
    if pid_alive "$dir/$name.pid"; then
      local pid
      pid=$(cat "$dir/$name.pid")
      kill "$pid"
      for _ in $(seq 1 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
      kill -0 "$pid" 2>/dev/null && kill -9 "$pid"
    fi
    rm -f "$dir/$name.pid"
  done
  say "stopped"
}

env_line() { echo "export SLURM_CONF=$conf"; }

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  env) env_line ;;
  *) echo "usage: tools/slurm.sh start|stop|env" >&2; exit 2 ;;
esac
