# Sourced by the zsh of tests/completions_test.sh: every match the
# completion functions add is written to the file $out, one a line, as it
# would be inserted, with a tab and its description when it has one; none
# is really added. Tab completes, then creates $out.done.
compadd() {
  local -a hits shown
  # The calls that only test or filter matches add nothing.
  if (( ${@[(I)-[OAD]]} )); then builtin compadd "$@"; return; fi
  local at=${@[(i)-d]}
  (( at < $# )) && shown=("${(@P)${@[at+1]}}")
  builtin compadd -A hits -D shown "$@"
  local i
  for (( i = 1; i <= $#hits; i++ )); do
    print -r -- "$IPREFIX$hits[i]${shown[i]:+	$shown[i]}" >>$out
  done
}

complete-and-note() {
  zle complete-word
  : >>$out.done
}
zle -N complete-and-note
bindkey '^I' complete-and-note
: >>$out.ready
