# bash completion for urlskip: commands, subcommands, options, and files or folders where an
# option takes one.
_urlskip() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion -s || return
  else
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  fi

  local command=${words[1]} sub=${words[2]} options=""
  case $command in
    check)
      options="--data --reload --module --json --stats --keep-going --explain --categories
               --summary --quiet -q --input --field --format --help --version"
      case $prev in
        --data | --reload) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --module | --categories | --input) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --format) COMPREPLY=($(compgen -W "plain squid" -- "$cur")); return ;;
        --field) return ;;
      esac
      ;;
    domain) options="--json --help --version" ;;
    squid-helper)
      options="--data --module --block --categories --on-error --watch --threads --help"
      case $prev in
        --data) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --module | --categories) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --on-error) COMPREPLY=($(compgen -W "allow deny" -- "$cur")); return ;;
        --block | --watch | --threads) return ;;
      esac
      ;;
    db)
      if [ "$cword" -eq 2 ]; then
        COMPREPLY=($(compgen -W "build info dump lookup diff update --help" -- "$cur"))
        return
      fi
      case $sub in
        build)
          options="-o --output --list --hosts --adblock --tree --follow --categories --flags
                   --strict --prefer --skip-unknown --allow-categories-above-90 --json --level
                   --stored --id-size --help"
          ;;
        info) options="--json --help" ;;
        dump) options="--names --categories --json --help" ;;
        lookup) options="--categories --json --help" ;;
        diff) options="--names --categories --help" ;;
        update)
          options="--sources -o --output --categories --cache --max-bytes --timeout --module --json
                   --force --no-wait --follow --help"
          ;;
      esac
      case $prev in
        -o | --output | --names | --categories | --list | --hosts | --adblock | --sources | --module)
          COMPREPLY=($(compgen -f -- "$cur"))
          return
          ;;
        --tree | --cache) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --prefer) COMPREPLY=($(compgen -W "first last" -- "$cur")); return ;;
        --level) COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7 8 9" -- "$cur")); return ;;
        --id-size) COMPREPLY=($(compgen -W "2 4" -- "$cur")); return ;;
      esac
      ;;
    *)
      if [ "$cword" -eq 1 ]; then
        COMPREPLY=($(compgen -W "check domain db squid-helper --help --version" -- "$cur"))
      fi
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  elif [ "$command" = db ]; then
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -F _urlskip urlskip
