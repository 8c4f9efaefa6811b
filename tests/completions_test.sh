#!/usr/bin/env bash
# Asks a completion script what it offers for a few command lines, in a
# fresh directory that holds one file and one directory.
# Usage: completions_test.sh SOURCE_DIR bash|zsh|fish   (77: the shell is missing)
set -euo pipefail
source_dir=$1
shell=$2
command -v "$shell" >/dev/null || { echo "$shell is not installed"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# zsh keeps its list of completion functions beside the directory of the test.
mkdir "$work/dir"
cd "$work/dir"
mkdir sub
touch notes.txt

# offers LINE: what the completion offers for LINE, one candidate per line.
case $shell in
  bash)
    # The command's own arguments are completed by bash-completion's
    # functions, as in an interactive shell.
    [ -f /usr/share/bash-completion/bash_completion ] || { echo "bash-completion is not installed"; exit 77; }
    offers() {
      bash -c '
        source /usr/share/bash-completion/bash_completion
        source "$1/completions/cmdall.bash"
        compopt() { :; }
        read -ra COMP_WORDS <<<"$2"
        COMP_LINE=$2
        COMP_POINT=${#2}
        [[ $2 == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _cmdall
        printf "%s\n" "${COMPREPLY[@]}"' _ "$source_dir" "$1"
    }
    ;;
  zsh)
    # The line is typed into an interactive zsh -f in a pseudo-terminal and
    # completed with Tab; tests/completions_capture.zsh writes down what the
    # completion functions add, and notes when the line editor is ready
    # and when the completion has ended (nothing is typed ahead of it).
    offers() {
      zsh -f -c '
        zmodload zsh/zpty || exit 1
        out=$(mktemp -u)
        # await FILE: reads what the shell writes until FILE is there (two
        # minutes at most: a loaded machine can be slow).
        await() {
          local junk end=$(( SECONDS + 120 ))
          while (( SECONDS < end )); do
            while zpty -r -t shell junk; do :; done
            [[ -e $1 ]] && return 0
            sleep 0.05
          done
          print -u2 "zsh in the pseudo-terminal did not get to $1"
          return 1
        }
        zpty shell zsh -f -i
        zpty -w shell "PS1= PS2= fpath=(${(q)1}/completions \$fpath); autoload -Uz compinit; compinit -u -d ${(q)PWD}/../zcompdump"
        zpty -w shell "out=${(q)out}; source ${(q)1}/tests/completions_capture.zsh"
        await $out.ready || exit 1
        zpty -w -n shell "$2"$'"'"'\t'"'"'
        await $out.done || exit 1
        zpty -d shell
        [[ -e $out ]] && cat $out
        rm -f $out $out.ready $out.done' _ "$source_dir" "$1"
    }
    ;;
  fish)
    offers() {
      fish -c 'source $argv[1]/completions/cmdall.fish; complete -C $argv[2]' "$source_dir" "$1"
    }
    ;;
esac

failures=0
# expect LINE CANDIDATE...: each CANDIDATE must be offered for LINE (a
# candidate is the text before a tab or a run of blanks).
expect() {
  local line=$1 got candidate
  shift
  got=$(offers "$line" | sed -e 's/\t.*//' -e 's/  .*//' -e 's|/$||')
  for candidate in "$@"; do
    if ! grep -qxF -- "$candidate" <<<"$got"; then
      echo "FAIL: '$line' does not offer '$candidate'; it offers:"
      sed 's/^/  /' <<<"$got"
      failures=$((failures + 1))
    fi
  done
}
# refuse LINE CANDIDATE...: no CANDIDATE may be offered for LINE.
refuse() {
  local line=$1 got candidate
  shift
  got=$(offers "$line" | sed -e 's/\t.*//' -e 's/  .*//' -e 's|/$||')
  for candidate in "$@"; do
    if grep -qxF -- "$candidate" <<<"$got"; then
      echo "FAIL: '$line' offers '$candidate'"
      failures=$((failures + 1))
    fi
  done
}
# described LINE: every candidate offered for LINE comes with a description.
described() {
  local got
  got=$(offers "$1")
  if [[ -z $got ]] || grep -qvE $'\t|[^ ]  +[^ ]' <<<"$got"; then
    echo "FAIL: '$1' offers candidates without a description:"
    sed 's/^/  /' <<<"$got"
    failures=$((failures + 1))
  fi
}

expect 'cmdall -' -a -b -c -C -d -e -i -m -o -p -q -Q -r -t -u -w -x -X -M -R -H -S -D -A -E -B -T -j -0
expect 'cmdall +' +R +H +S +D +A +E +B +T
expect 'cmdall %' %l %u %x
expect 'cmdall --v' --version
described 'cmdall -'
described 'cmdall +'
expect 'cmdall no' notes.txt
expect 'cmdall -o no' notes.txt
expect 'cmdall -x no' notes.txt
expect 'cmdall -X no' notes.txt
expect 'cmdall -C s' sub
# zsh, for -C as for rmdir, offers every file when no directory fits.
[ "$shell" = zsh ] || refuse 'cmdall -C n' notes.txt
expect 'cmdall x : ech' echo
expect 'cmdall x : @ech' @echo
expect 'cmdall x : echo no' notes.txt
expect 'cmdall x : ls --col' --color
expect 'cmdall x :ls --col' --color
expect 'cmdall x : @ls --col' --color
expect 'cmdall -o ' - notes.txt
expect 'cmdall -o -' -
expect 'cmdall -qo ' -
described 'cmdall %'

echo "$shell completion: $failures failures"
[ "$failures" -eq 0 ]
