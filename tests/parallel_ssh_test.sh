#!/usr/bin/env bash
# cmdall's lists over ssh: starts two sshd on 127.0.0.1 (each on its own
# port, with a host key made here and a key for the user who runs this),
# hands the NUL-separated list of a tree of hostile names to GNU parallel
# over both, and checks that every name reached its command intact and
# exactly once, with the very output of the same run without ssh.
# Usage: parallel_ssh_test.sh CMDALL   (needs sshd, ssh, ssh-keygen, parallel)
set -euo pipefail
cmdall=$(realpath "$1")
sshd=$(command -v sshd || echo /usr/sbin/sshd)
[ -x "$sshd" ] || { echo "sshd is not installed"; exit 1; }

work=$(mktemp -d)
daemons=()
cleanup() {
  local pid
  for pid in "${daemons[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The tree: names with two blanks in a row, a wildcard, a leading '-', both
# quotes, shell syntax, a backslash, a tab, a line end and a non-ASCII letter.
tree=$work/tree
mkdir -p "$tree/sub dir" "$tree/-d"
names=('a  b.txt' '*' '-n' "it's" 'say "hi"' '$(touch PWNED)' '`id`' 'semi;colon' 'back\slash'
  $'tab\there' $'line\nend' 'ü.txt' 'sub dir/  two' 'sub dir/-x' '-d/*' 'plain')
for name in "${names[@]}"; do
  printf '%s\n' "$name" >"$tree/$name"
done

# Keys and the two servers. A port that is taken is skipped for the next.
ssh-keygen -q -t ed25519 -N '' -C cmdall-test-host -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -C cmdall-test-user -f "$work/user_key"
cp "$work/user_key.pub" "$work/authorized_keys"
chmod 700 "$work"
[ "$(id -u)" -ne 0 ] || mkdir -p -m 755 /run/sshd
user=$(id -un)
{
  echo "Host *"
  echo "  User $user"
  echo "  IdentityFile $work/user_key"
  echo "  IdentitiesOnly yes"
  echo "  UserKnownHostsFile $work/known_hosts"
  echo "  StrictHostKeyChecking yes"
  echo "  BatchMode yes"
  echo "  LogLevel ERROR"
  echo "  ConnectTimeout 5"
} >"$work/ssh_config"

# start_server ALIAS: an sshd on 127.0.0.1 that ssh reaches as ALIAS.
start_server() {
  local alias=$1 port attempt pid
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    port=$((20000 + RANDOM % 40000))
    cat >"$work/sshd_$alias" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PidFile none
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
AcceptEnv LANG LC_*
EOF
    echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$work/host_key.pub")" >>"$work/known_hosts"
    "$sshd" -D -e -f "$work/sshd_$alias" 2>>"$work/sshd_$alias.log" </dev/null &
    pid=$!
    # Ready once it accepts a login (half a minute at most: a loaded machine
    # can be slow); gone when the port was taken.
    local tries
    for tries in $(seq 300); do
      kill -0 "$pid" 2>/dev/null || break
      if ssh -F "$work/ssh_config" -p "$port" 127.0.0.1 true </dev/null 2>/dev/null; then
        daemons+=("$pid")
        printf 'Host %s\n  HostName 127.0.0.1\n  Port %s\n' "$alias" "$port" >>"$work/ssh_config"
        return 0
      fi
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  echo "sshd did not start on 127.0.0.1:"
  cat "$work/sshd_$alias.log"
  return 1
}
start_server one
start_server two
export PARALLEL_HOME=$work/parallel
ssh_options=(--ssh "ssh -F $(printf %q "$work/ssh_config")" --sshlogin 2/one,2/two --workdir "$tree")
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

cd "$tree"
"$cmdall" -0 -qq -r -o - '*' : @%r%f >"$work/list"
[ "$(tr -cd '\0' <"$work/list" | wc -c)" -eq "${#names[@]}" ] || {
  echo "cmdall listed $(tr -cd '\0' <"$work/list" | wc -c) names of ${#names[@]}"
  exit 1
}

# check FORM NAME...: the runs of FORM with and without ssh printed the same,
# each command ran once, on one server or the other, and every NAME (as the
# commands got it) ran, with its file's text, in the list's order.
check() {
  local form=$1 name expected
  shift
  cmp -s "$work/$form.here" "$work/$form.there" || fail "$form: the output over ssh differs from the output without it"
  expected=$(printf '%s\0' "$@" | LC_ALL=C sort -z | od -c)
  for log in "$form.ran_here" "$form.ran_there"; do
    [ "$(LC_ALL=C sort -z "$work/$log" | od -c)" = "$expected" ] ||
      fail "$log: not every name ran exactly once, intact: $(tr '\0' '|' <"$work/$log")"
  done
  [ "$(sort -u "$work/$form.ports" | wc -l)" -eq 2 ] ||
    fail "$form: the commands did not run on both servers: $(sort -u "$work/$form.ports" | tr '\n' ' ')"
  [ "$(od -c <"$work/$form.here")" = "$(for name in "$@"; do printf '%s\0%s\n' "$name" "${name#./}"; done | od -c)" ] ||
    fail "$form: the run without ssh printed other names or texts than the list's"
  [ ! -e "$tree/PWNED" ] && [ ! -e "$HOME/PWNED" ] || fail "$form: a name ran as a command"
}
mapfile -d '' -t listed <"$work/list"

# The names, each put into parallel's own command: printed, its file's text,
# and noted in the log of its run with the server's port.
job='printf "%s\0" {} && cat -- {} && printf "%s\0" {} >>'
"$cmdall" -0 -qq -r -o - '*' : @%r%f |
  parallel --will-cite -0 -k "$job $(printf %q "$work/names.ran_here")" >"$work/names.here" ||
  fail "names: commands run without ssh failed"
"$cmdall" -0 -qq -r -o - '*' : @%r%f |
  parallel --will-cite -0 -k "${ssh_options[@]}" "$job $(printf %q "$work/names.ran_there")"' && echo "${SSH_CONNECTION##* }" >>'"$(printf %q "$work/names.ports")" \
    >"$work/names.there" || fail "names: commands run over ssh failed"
check names "${listed[@]}"

# The commands as cmdall writes them, one shell line each, run by parallel as
# they are; a name that begins with '-' reaches them as ./NAME.
command=$(printf "printf '%%%%s\\\\0' %%r%%f && cat %%r%%f && printf '%%%%s\\\\0' %%r%%f >>%q" "$work/commands.ran_here")
"$cmdall" -0 -qq -r -o - '*' : "$command" |
  parallel --will-cite -0 -k >"$work/commands.here" || fail "commands: commands run without ssh failed"
command=$(printf "printf '%%%%s\\\\0' %%r%%f && cat %%r%%f && printf '%%%%s\\\\0' %%r%%f >>%q && echo \${SSH_CONNECTION##* } >>%q" \
  "$work/commands.ran_there" "$work/commands.ports")
"$cmdall" -0 -qq -r -o - '*' : "$command" |
  parallel --will-cite -0 -k "${ssh_options[@]}" >"$work/commands.there" || fail "commands: commands run over ssh failed"
given=()
for name in "${listed[@]}"; do
  [[ $name == -* ]] && name=./$name
  given+=("$name")
done
check commands "${given[@]}"

echo "parallel over ssh: ${#names[@]} names, as names and as commands, $failures failures"
[ "$failures" -eq 0 ]
