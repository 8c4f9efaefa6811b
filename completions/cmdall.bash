# bash completion for cmdall                                -*- shell-script -*-
#
# Before the word that begins with ':' the words are options, target names
# (files), exclude and prune names after -x and -X (files) and settings
# after -e; after it comes a command and its arguments.

# The option words, each with a short description.
_cmdall_options=(
  '-a:targets are files and directories'
  '-b:one command for many targets (-bN: at most N)'
  '-c:confirm before each command'
  '-C:change to a directory first'
  '-d:targets are directories'
  '-e:set an environment variable per target'
  '-e-:set a variable, macros not expanded'
  '-h:long help'
  '-h-:long help without the pager'
  '-i:ignore case in -p patterns'
  '-j:run commands at once (-jN)'
  '-m:do not expand macros'
  '-o:write the commands to a file (- for stdout)'
  '-p:POSIX patterns'
  '-q:quiet (-qq quieter)'
  '-Q:quit on exit status >= N (-QN)'
  '-r:recurse into subdirectories (-rN: at most N levels)'
  '-r-:recurse, directories first (-r-N: at most N levels)'
  '-M:stay on one file system'
  '-t:take the names as given'
  '-u:/ as separator everywhere'
  '-w:run in the target'"'"'s directory (-ww: in it)'
  '-x:exclude names'
  '-x@:exclude the next name literally'
  '-X:prune names: neither targets nor read, at every depth'
  '-X@:prune the next name literally'
  '-0:NUL-separated -o lines and list files'
  '-@:the next word is a target name'
  '-R:only entries the owner may write'
  '-H:only names without a leading dot'
  '-S:only regular files and directories'
  '-D:only entries that are not directories'
  '-A:archive bit (never set)'
  '-E:only entries without extended attributes'
  '-B:at most this size'
  '-T:at or before this time (-Tm, -Ta, -Tc)'
  '+R:only entries the owner may not write'
  '+H:only names with a leading dot'
  '+S:only links, devices, FIFOs, sockets'
  '+D:only directories'
  '+A:archive bit (never set)'
  '+E:only entries with extended attributes'
  '+B:at least this size'
  '+T:at or after this time (+Tm, +Ta, +Tc)'
  '%l:small letters everywhere'
  '%u:capitals everywhere'
  '%x:/ as separator everywhere'
  '--help:long help'
  '--version:version and licence'
)

_cmdall() {
  local cur prev i separator=0
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()

  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} == :* ]]; then
      separator=$i
      break
    fi
  done

  if ((separator > 0)); then
    # The command: its first word is a program (with '@' for a direct
    # start), the rest are its arguments.
    local first=$((separator + 1))
    [[ ${COMP_WORDS[separator]} != : ]] && first=$separator
    if ((COMP_CWORD == first)); then
      local lead=${cur%%[!:@]*}
      local name=${cur#"$lead"}
      local command
      while IFS= read -r command; do
        COMPREPLY+=("$lead$command")
      done < <(compgen -c -- "$name" | sort -u)
      return
    fi
    # Its arguments: as that command completes them, where bash-completion
    # knows how, else file names.
    if declare -F _command_offset >/dev/null; then
      COMP_WORDS[first]=${COMP_WORDS[first]#:}
      COMP_WORDS[first]=${COMP_WORDS[first]#@}
      _command_offset "$first"
      return
    fi
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
    return
  fi

  if [[ $cur == :* ]]; then
    local command
    while IFS= read -r command; do
      COMPREPLY+=(":$command")
    done < <(compgen -c -- "${cur#:}" | sort -u)
    return
  fi

  case $prev in
    -o | -*[!-]o)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      [[ - == "$cur"* ]] && COMPREPLY+=(-)
      return
      ;;
    -C | -*C)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -d -- "$cur"))
      return
      ;;
    -x | -x@ | -*x | -X | -X@ | -*X)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    -e | -e- | -*e | -*e- | [-+]B | [-+]*B | [-+]T | [-+]T[mac] | [-+]*T | [-+]*T[mac])
      return
      ;;
  esac

  case $cur in
    [-+%]*)
      # Options with their descriptions when there are several to choose
      # from; the option alone when only one fits.
      local entry matches=()
      for entry in "${_cmdall_options[@]}"; do
        [[ ${entry%%:*} == "$cur"* ]] && matches+=("$entry")
      done
      if ((${#matches[@]} == 1)); then
        COMPREPLY=("${matches[0]%%:*}")
      elif ((${#matches[@]} > 1)); then
        for entry in "${matches[@]}"; do
          COMPREPLY+=("$(printf '%-10s %s' "${entry%%:*}" "${entry#*:}")")
        done
      fi
      [[ -n ${COMPREPLY[*]} ]] && compopt -o nosort 2>/dev/null
      return
      ;;
  esac

  # A target name, or a list file after '@'.
  compopt -o filenames 2>/dev/null
  if [[ $cur == @* ]]; then
    local file
    while IFS= read -r file; do
      COMPREPLY+=("@$file")
    done < <(compgen -f -- "${cur#@}")
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}

complete -F _cmdall cmdall
