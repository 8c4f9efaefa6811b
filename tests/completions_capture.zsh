# Sourced by the zsh of tests/completions_test.sh: every match the
# completion functions add is written to the file $out, one a line, as it
# would be inserted, with a tab and its description when it has one; none
# is really added. $out.ready is created once the line editor reads the
# next line (what is typed before may be read before the editor, or lost);
# Tab completes, then creates $out.done.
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

zle-line-init() {
  : >>$out.ready
}
zle -N zle-line-init
