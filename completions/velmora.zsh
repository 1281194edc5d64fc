#compdef velmora
#
# zsh completion for velmora: the program (develop/d, help/h and its two switches), the develop
# group (setup, install-dependencies and its aliases, help/h) and the flags of a subcommand, with
# manifest files (*.yml) for --config and directories for --target.

_velmora_program_commands() {
  local -a commands=(
    'develop:run a task for develop environments'
    'd:run a task for develop environments'
    'help:Shows a list of commands or help for one command'
    'h:Shows a list of commands or help for one command'
  )
  _describe -t commands 'velmora command' commands
}

_velmora_develop_commands() {
  local -a commands=(
    'setup:sets up a project for development'
    'install-dependencies:installs dependencies for a project'
    'install-deps:installs dependencies for a project'
    'id:installs dependencies for a project'
    'help:Shows a list of commands or help for one command'
    'h:Shows a list of commands or help for one command'
  )
  _describe -t commands 'velmora develop subcommand' commands
}

_velmora_develop() {
  local curcontext=$curcontext state state_descr line ret=1
  local -A opt_args
  local -a shared=(
    '(--config -c)'{--config=,-c=}'[load manifest from FILE.yml]:manifest:_files -g "*.yml(-.)"'
    '(--target -t)'{--target=,-t=}'[setup project in PATH]:target directory:_files -/'
    '(- *)'{--help,-h}'[show help]'
  )
  _arguments -C \
    '(- *)'{--help,-h}'[show help]' \
    '1: :->subcommand' \
    '*:: :->flags' && ret=0
  case $state in
    subcommand)
      _velmora_develop_commands && ret=0
      ;;
    flags)
      curcontext=${curcontext%:*:*}:velmora-develop-$words[1]:
      # A subcommand takes its flags after words that are not flags, but the first such word after
      # a flag ends the flags, as "--" does; one or two dashes name a flag alike; a text flag takes
      # the next word whatever it is, and a switch may carry a value after "=". So _arguments is
      # shown the flags alone, each as the completion names it, each text value joined to its flag
      # with "=", and switches without their values.
      local -a valued=(--branch -b --config -c --target -t)
      local name value
      integer i=2 first=0
      while (( i < CURRENT )); do
        case $words[i] in
          --) return 1 ;;
          -?*)
            (( first )) || first=i
            name=${${words[i]#-}#-} value=
            if [[ $name == *=* ]]; then
              value="=${name#*=}"
              name=${name%%=*}
            fi
            (( $#name > 1 )) && name=--$name || name=-$name
            if (( ! $valued[(Ie)$name] )); then
              value=
            elif [[ -z $value ]] && (( i + 1 < CURRENT )); then
              value="=$words[i+1]"
              words[i+1]=()
              (( CURRENT-- ))
            fi
            words[i]=$name$value
            ;;
          *) (( first )) && return 1 ;;
        esac
        (( i++ ))
      done
      (( first )) || first=CURRENT
      if (( first > 2 )); then
        words[2,first-1]=()
        (( CURRENT -= first - 2 ))
      fi
      case $words[1] in
        setup)
          _arguments -S \
            '(--branch -b)'{--branch=,-b=}'[branch to checkout]:reference (full name, e.g. refs/heads/develop):' \
            '(--progress -p)'{--progress,-p}'[show clone progress]' \
            '(--no-deps --no-dep)'{--no-deps,--no-dep}"[don't install dependencies (e.g. npm i)]" \
            $shared && ret=0
          ;;
        install-dependencies | install-deps | id)
          _arguments -S $shared && ret=0
          ;;
        help | h)
          (( CURRENT == 2 )) && _velmora_develop_commands && ret=0
          ;;
      esac
      ;;
  esac
  return ret
}

_velmora() {
  local curcontext=$curcontext state state_descr line ret=1
  local -A opt_args
  _arguments -C \
    '(- *)'{--help,-h}'[show help]' \
    '(- *)'{--version,-v}'[print the version]' \
    '1: :->command' \
    '*:: :->arguments' && ret=0
  case $state in
    command)
      _velmora_program_commands && ret=0
      ;;
    arguments)
      curcontext=${curcontext%:*:*}:velmora-$words[1]:
      case $words[1] in
        develop | d) _velmora_develop && ret=0 ;;
        help | h) (( CURRENT == 2 )) && _velmora_program_commands && ret=0 ;;
      esac
      ;;
  esac
  return ret
}

_velmora "$@"
