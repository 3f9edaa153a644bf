#!/bin/bash
# After --serial the completion offers serial lines that exist, never the virtual consoles
# /dev/tty1 to /dev/tty63 that every Linux has; a path typed that names no such line (a link to a
# pseudo-terminal, as socat makes) completes as a file.
completion=$1
source /usr/share/bash-completion/bash_completion
source "$completion"
offered() { # the words typed, the last one being completed
    COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMP_LINE="$*" COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _fennel fennel "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
    echo "${COMPREPLY[*]}"
}
status=0
for typed in "" /dev/tty /dev/t; do
    for word in $(offered fennel --serial "$typed"); do
        if [[ $word =~ ^/dev/tty[0-9]*$ || ! -c $word ]]; then
            echo "after --serial '$typed' offered $word, which is no serial line"
            status=1
        fi
    done
done
# The serial lines the kernel found are among the words offered.
for uart in /sys/class/tty/ttyS*; do
    [[ -r $uart/type && $(<"$uart/type") != 0 && -c /dev/${uart##*/} ]] || continue
    [[ " $(offered fennel --serial /dev/) " == *" /dev/${uart##*/} "* ]] ||
        { echo "the serial line /dev/${uart##*/} was not offered"; status=1; }
done
dir=$(mktemp -d)
ln -s /dev/ptmx "$dir/ttyV0"
got=$(offered fennel --serial "$dir/tty")
[[ $got == "$dir/ttyV0" ]] || { echo "a path typed: offered '$got', expected $dir/ttyV0"; status=1; }
rm -r "$dir"
exit $status
