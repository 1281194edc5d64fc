#!/usr/bin/env bash
# Checks velmora as users install it, on this machine (root, or sudo):
#  1. `cmake --install` into a temporary prefix lays out exactly the program, the manual page, the
#     bash and zsh completion, the README and the example manifest.
#  2. The Debian package that scripts/package.sh builds has no lintian error.
#  3. Installed with apt-get from the file, it gives a program that runs the bundled example, a
#     manual page that man finds and that agrees with the program's help, and shell completion
#     that bash and zsh pick up from where they look.
#  4. Removed again, it leaves none of its files behind.
set -euo pipefail
cd "$(dirname "$0")/.."

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
step() { printf '\n== %s\n' "$*"; }
fail() {
  echo "package-test: $*" >&2
  exit 1
}
installed() { dpkg-query -W -f='${Status}' velmora 2>/dev/null | grep -q ' installed$'; }

if installed; then
  fail "a velmora package is installed already; remove it first (apt-get purge velmora)"
fi
# Slim images tell dpkg to leave manual pages out, and then no package installs one.
if grep -qs '^path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
  fail "dpkg is set to leave out /usr/share/man (/etc/dpkg/dpkg.cfg.d); the manual page cannot be installed"
fi
scratch=$(mktemp -d)
ours=
cleanup() {
  if [[ -n $ours ]] && installed; then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq velmora >/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

step "package"
deb=$(scripts/package.sh | tail -n 1)
[[ -f $deb ]] || fail "scripts/package.sh named no package file: '$deb'"
echo "$deb"
dpkg-deb --field "$deb" Package Version Depends

step "cmake --install into a prefix"
cmake --install build-package --prefix "$scratch/prefix" >/dev/null
layout=$(cd "$scratch/prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
expected='bin/velmora
share/bash-completion/completions/velmora
share/doc/velmora/README.md
share/doc/velmora/examples/velmora.yml
share/man/man1/velmora.1
share/zsh/vendor-completions/_velmora'
[[ $layout == "$expected" ]] || fail "the prefix holds"$'\n'"$layout"$'\n'"instead of"$'\n'"$expected"
[[ -x $scratch/prefix/bin/velmora ]] || fail "bin/velmora is not executable"
echo "$layout"

step "lintian"
status=0
lintian --fail-on error --display-info "$deb" > "$scratch/lintian" 2>&1 || status=$?
grep -v '^running with root privileges' "$scratch/lintian" || echo "(nothing to report)"
((status == 0)) || fail "lintian reports errors"

step "apt-get install"
# apt's own user reads the file; a copy in the scratch directory spares it the worktree's modes.
chmod 755 "$scratch"
cp "$deb" "$scratch/" && chmod 644 "$scratch/${deb##*/}"
ours=1
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "$scratch/${deb##*/}" >/dev/null
installed || fail "the package is not installed"
dpkg -L velmora | LC_ALL=C sort > "$scratch/files"

step "velmora --version"
[[ $(command -v velmora) == /usr/bin/velmora ]] || fail "velmora on PATH is $(command -v velmora)"
velmora --version | tee "$scratch/version"
revision=$(sed -n 's/^velmora version \([0-9a-f]\{7\}\)$/\1/p' "$scratch/version")
[[ -n $revision ]] || fail "no version line"
[[ $(dpkg-query -W -f='${Version}' velmora) == *".$revision-"* ]] ||
  fail "the package version does not name the program's revision $revision"

step "man -w velmora"
page=$(man -w velmora)
echo "$page"
[[ $page == /usr/share/man/man1/velmora.1.gz ]] || fail "man found $page"
VELMORA_BIN=/usr/bin/velmora VELMORA_MANPAGE=$page /usr/bin/python3 -m pytest -q -p no:cacheprovider \
  tests/test_manpage.py

step "bash: velmora develop s<TAB>"
completion=/usr/share/bash-completion/completions/velmora
cmp "$completion" completions/velmora.bash
offered=$(bash --norc --noprofile -c '
  source "$1"
  complete -p velmora
  COMP_WORDS=(velmora develop s) COMP_CWORD=2 COMP_LINE="velmora develop s" COMP_POINT=17
  spec=$(complete -p velmora) && function=${spec##*-F } && function=${function%% *}
  "$function" velmora s develop
  echo "offered: ${COMPREPLY[*]}"' bash "$completion")
echo "$offered"
[[ $offered == *$'\n'"offered: setup" ]] || fail "bash completion of 'velmora develop s' is not setup"
# bash-completion finds it where it looks for a command's completion on first use.
loaded=$(bash --norc --noprofile -c \
  'source /usr/share/bash-completion/bash_completion && __load_completion velmora && complete -p velmora')
echo "bash-completion loads: $loaded"
[[ $loaded == "complete -F _velmora velmora" ]] || fail "bash-completion does not load the completion"

step "zsh: completion function on the default fpath"
cmp /usr/share/zsh/vendor-completions/_velmora completions/velmora.zsh
function=$(zsh -fc 'autoload -Uz compinit && compinit -u -D && print -r -- ${_comps[velmora]}')
echo "compinit: velmora -> $function"
[[ $function == _velmora ]] || fail "zsh's compinit does not find _velmora"

step "the bundled example with the installed program"
VELMORA_BIN=velmora scripts/example.sh | tee "$scratch/example"
grep -qx 'Setup "example-shop" v1.0.0' "$scratch/example" || fail "the example printed no setup heading"
[[ $(LC_ALL=C sort example/work/product/.gitignore | tr '\n' ' ') == "accounts billing catalog docs gateway " ]] ||
  fail "the example's .gitignore does not list the five services"

step "apt-get purge"
as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq velmora >/dev/null
! installed || fail "the package is still installed"
left=0
while IFS= read -r path; do
  [[ $path == /. ]] && continue
  if [[ -d $path && ! -L $path ]]; then
    # A directory stays only while another package holds it.
    dpkg-query -S "$path" >/dev/null 2>&1 && continue
  elif [[ ! -e $path && ! -L $path ]]; then
    continue
  fi
  echo "left behind: $path" >&2
  left=1
done < "$scratch/files"
((left == 0)) || fail "files of the package remain after its removal"
echo "all $(grep -c . "$scratch/files") paths of the package are gone, or held by other packages"
