#!/usr/bin/zsh -f
# Prints, one a line, the candidates that zsh's completion system offers for a command line typed
# up to the cursor, as a user gets them from TAB: an interactive zsh on a pseudo-terminal, with
# FUNCTION-DIR first in fpath and compinit run. compadd is wrapped to print what each call adds
# (with its IPREFIX, the part of the word before the completed part) before adding it.
#
#   zshComplete.zsh FUNCTION-DIR 'velmora develop s'
zmodload zsh/zpty || exit 2
functions_dir=${1:?usage: zshComplete.zsh FUNCTION-DIR LINE}
line=${2?usage: zshComplete.zsh FUNCTION-DIR LINE}

init=$(mktemp) || exit 2
trap 'rm -f $init' EXIT
cat > $init <<INIT
PROMPT=
# Only the completion system itself besides the function under test: compinit reads every file on
# fpath, and a velmora completion installed on the machine must not stand in for the one tested.
fpath=(${(q)functions_dir} \${(M)fpath:#*/Completion(|/Base|/Unix|/Zsh)})
autoload -Uz compinit
compinit -u -D
bindkey '^I' complete-word
# A NUL line before and after the candidates; after the second, the shell exits.
marker() { print -rn -- \$'\0\n' }
compprefuncs=(marker)
comppostfuncs=(marker exit)
zstyle ':completion:*' list-grouped false
zstyle ':completion:*' insert-tab false
compadd() {
  # Calls that only ask for matches (-O, -A, -D) add nothing: pass them through.
  if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then
    builtin compadd "\$@"
    return
  fi
  local -a hits
  builtin compadd -A hits "\$@"
  local hit
  for hit in \$hits; do print -r -- "\$IPREFIX\$hit"; done
  builtin compadd "\$@"
}
print ready
INIT

zpty session zsh -f -i
zpty -w session "source ${(q)init}"
local output
repeat 10; do
  zpty -r session output
  [[ $output == ready* ]] && break
done
zpty -w -n session "$line"$'\t'
integer markers=0
while zpty -r session; do :; done | while IFS= read -r output; do
  output=${output%$'\r'}
  if [[ $output == *$'\0' ]]; then
    (( markers++ )) && exit 0
    continue
  fi
  (( markers )) && print -r -- $output
done
