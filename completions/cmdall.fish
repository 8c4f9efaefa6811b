# fish completion for cmdall.
#
# Before the word that begins with ':' the words are options, target names
# (files), exclude and prune names after -x and -X (files) and settings
# after -e; after it comes a command and its arguments.

# True while the words before the cursor hold no word that begins with ':'.
function __cmdall_before_command
    for word in (commandline -opc)[2..-1]
        string match -q -- ':*' $word; and return 1
    end
    return 0
end

# True when the word under the cursor is the command's program.
function __cmdall_at_command
    set -l words (commandline -opc)[2..-1]
    test (count $words) -gt 0; or return 1
    test "$words[-1]" = ':'; or return 1
    for word in $words[1..-2]
        string match -q -- ':*' $word; and return 1
    end
    return 0
end

# True when the last word before the cursor is -o, alone or at the end of
# joined letters (-qo).
function __cmdall_after_output_option
    string match -qr -- '^-([^-]*[^-])?o$' (commandline -opc)[-1]
end

# The program names that fit the word under the cursor, which may begin
# with ':' and '@'; each keeps that beginning.
function __cmdall_commands
    set -l word (commandline -ct)
    set -l lead (string match -r -- '^:?@?' $word)
    set -l name (string sub -s (math (string length -- "$lead") + 1) -- $word)
    for command in (complete -C -- "$name")
        echo $lead$command
    end
end

# What the command after ':' offers for the word under the cursor: the
# words from the ':' word on (without ':' and a leading '@') are completed
# as a command line of their own.
function __cmdall_command_arguments
    set -l command
    set -l seen 0
    for word in (commandline -opc)[2..-1]
        if test $seen -eq 0
            string match -q -- ':*' $word; or continue
            set seen 1
            set word (string sub -s 2 -- $word)
            test -n "$word"; or continue
        end
        set -a command $word
    end
    set command[1] (string replace -r -- '^@' '' $command[1])
    complete -C (string join -- ' ' (string escape -- $command) (commandline -ct))
end

complete -c cmdall -f

# Targets, list files after '@', exclude names: file names.
complete -c cmdall -n __cmdall_before_command -F

# Options, with a short description each.
complete -c cmdall -n __cmdall_before_command -s a -d 'Targets are files and directories'
complete -c cmdall -n __cmdall_before_command -s c -d 'Confirm before each command'
complete -c cmdall -n __cmdall_before_command -s C -x -a '(__fish_complete_directories)' -d 'Change to a directory first'
complete -c cmdall -n __cmdall_before_command -s d -d 'Targets are directories'
complete -c cmdall -n __cmdall_before_command -s e -x -d 'Set an environment variable per target'
complete -c cmdall -n __cmdall_before_command -s h -d 'Long help'
complete -c cmdall -n __cmdall_before_command -s i -d 'Ignore case in -p patterns'
complete -c cmdall -n __cmdall_before_command -s j -d 'Run commands at once (-jN)'
complete -c cmdall -n __cmdall_before_command -s b -d 'One command for many targets (-bN: at most N)'
complete -c cmdall -n __cmdall_before_command -s m -d 'Do not expand macros'
# fish offers only the option's own arguments after an option that takes
# one, so '-' (standard output) is one of them.
complete -c cmdall -n __cmdall_before_command -s o -r -F -a '-\t"Standard output"' -d 'Write the commands to a file (- for stdout)'
complete -c cmdall -n __cmdall_before_command -s p -d 'POSIX patterns'
complete -c cmdall -n __cmdall_before_command -s q -d 'Quiet (-qq quieter)'
complete -c cmdall -n __cmdall_before_command -s Q -d 'Quit on exit status >= N (-QN)'
complete -c cmdall -n __cmdall_before_command -s r -d 'Recurse into subdirectories (-r- directories first, -rN at most N levels)'
complete -c cmdall -n __cmdall_before_command -s M -d 'Stay on one file system'
complete -c cmdall -n __cmdall_before_command -s t -d 'Take the names as given'
complete -c cmdall -n __cmdall_before_command -s u -d '/ as separator everywhere'
complete -c cmdall -n __cmdall_before_command -s w -d "Run in the target's directory (-ww: in it)"
complete -c cmdall -n __cmdall_before_command -s x -r -F -d 'Exclude names'
complete -c cmdall -n __cmdall_before_command -s X -r -F -d 'Prune names: neither targets nor read, at every depth'
complete -c cmdall -n __cmdall_before_command -s 0 -d 'NUL-separated -o lines and list files'
complete -c cmdall -n __cmdall_before_command -s @ -r -F -d 'The next word is a target name'
# ... and when the word under the cursor begins with '-', fish offers options
# instead, so '-' is offered there too.
complete -c cmdall -n '__cmdall_before_command; and __cmdall_after_output_option' -a - -d 'Standard output'
complete -c cmdall -n __cmdall_before_command -s R -d 'Only entries the owner may write'
complete -c cmdall -n __cmdall_before_command -s H -d 'Only names without a leading dot'
complete -c cmdall -n __cmdall_before_command -s S -d 'Only regular files and directories'
complete -c cmdall -n __cmdall_before_command -s D -d 'Only entries that are not directories'
complete -c cmdall -n __cmdall_before_command -s A -d 'Archive bit (never set)'
complete -c cmdall -n __cmdall_before_command -s E -d 'Only entries without extended attributes'
complete -c cmdall -n __cmdall_before_command -s B -x -d 'At most this size'
complete -c cmdall -n __cmdall_before_command -s T -x -d 'At or before this time (-Tm, -Ta, -Tc)'
complete -c cmdall -n __cmdall_before_command -l help -d 'Long help'
complete -c cmdall -n __cmdall_before_command -l version -d 'Version and licence'

# Plus options and the words that convert everything.
complete -c cmdall -n '__cmdall_before_command; and string match -q -- "+*" (commandline -ct)' -a '+R' -d 'Only entries the owner may not write'
complete -c cmdall -n '__cmdall_before_command; and string match -q -- "+*" (commandline -ct)' -a '+H' -d 'Only names with a leading dot'
complete -c cmdall -n '__cmdall_before_command; and string match -q -- "+*" (commandline -ct)' -a '+S' -d 'Only links, devices, FIFOs, sockets'
complete -c cmdall -n '__cmdall_before_command; and string match -q -- "+*" (commandline -ct)' -a '+D' -d 'Only directories'
complete -c cmdall -n '__cmdall_before_command; and string match -q -- "+*" (commandline -ct)' -a '+A' -d 'Archive bit (never set)'
complete -c cmdall -n '__cmdall_before_command; and string match -q -- "+*" (commandline -ct)' -a '+E' -d 'Only entries with extended attributes'
complete -c cmdall -n '__cmdall_before_command; and string match -q -- "+*" (commandline -ct)' -a '+B' -d 'At least this size'
complete -c cmdall -n '__cmdall_before_command; and string match -q -- "+*" (commandline -ct)' -a '+T' -d 'At or after this time (+Tm, +Ta, +Tc)'
complete -c cmdall -n '__cmdall_before_command; and string match -q -- "%*" (commandline -ct)' -a '%l' -d 'Small letters everywhere'
complete -c cmdall -n '__cmdall_before_command; and string match -q -- "%*" (commandline -ct)' -a '%u' -d 'Capitals everywhere'
complete -c cmdall -n '__cmdall_before_command; and string match -q -- "%*" (commandline -ct)' -a '%x' -d '/ as separator everywhere'

# The command after ':', or in the same word (':echo', ':@echo').
complete -c cmdall -n '__cmdall_before_command; and string match -q -- ":*" (commandline -ct)' -a '(__cmdall_commands)'
complete -c cmdall -n __cmdall_at_command -a '(__cmdall_commands)'
# Its arguments, as that program completes them (file names where it has
# no completion of its own).
complete -c cmdall -n 'not __cmdall_before_command; and not __cmdall_at_command' -a '(__cmdall_command_arguments)'
