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
    report)
      options="-o --output --json --data --module --categories --format --field --since --until
               --top --clients --help --version"
      case $prev in
        --data) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        -o | --output | --module | --categories) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --format) COMPREPLY=($(compgen -W "squid lines" -- "$cur")); return ;;
        --field | --since | --until | --top) return ;;
      esac
      ;;
    squid-helper)
      options="--data --module --block --categories --on-error --watch --threads --help
               --version"
      case $prev in
        --data) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --module | --categories) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --on-error) COMPREPLY=($(compgen -W "allow deny" -- "$cur")); return ;;
        --block | --watch | --threads) return ;;
      esac
      ;;
    db)
      if [ "$cword" -eq 2 ]; then
        COMPREPLY=($(compgen -W "build info dump lookup diff update keygen publish fetch --help
                                 --version" -- "$cur"))
        return
      fi
      case $sub in
        build)
          options="-o --output --list --hosts --adblock --tree --follow --categories --flags
                   --strict --prefer --skip-unknown --take-third-party --allow-categories-above-90
                   --json --level --stored --id-size --help --version"
          ;;
        info) options="--json --help --version" ;;
        dump) options="--names --categories --json --help --version" ;;
        lookup) options="--categories --json --help --version" ;;
        diff) options="--names --categories --help --version" ;;
        update)
          options="--sources -o --output --categories --cache --max-bytes --timeout --module --json
                   --force --no-wait --follow --help --version"
          ;;
        keygen) options="-o --output --help --version" ;;
        publish) options="--key -o --output --keep --sources --cache --json --help --version" ;;
        fetch)
          options="--data --pubkey --every --max-backoff --max-bytes --module --json --help
                   --version"
          ;;
      esac
      case $prev in
        -o | --output | --names | --categories | --list | --hosts | --adblock | --sources | \
          --module | --key | --pubkey)
          COMPREPLY=($(compgen -f -- "$cur"))
          return
          ;;
        --tree | --cache | --data) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --max-bytes | --timeout | --keep | --every | --max-backoff) return ;;
        --prefer) COMPREPLY=($(compgen -W "first last" -- "$cur")); return ;;
        --level) COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7 8 9" -- "$cur")); return ;;
        --id-size) COMPREPLY=($(compgen -W "2 4" -- "$cur")); return ;;
      esac
      ;;
    *)
      if [ "$cword" -eq 1 ]; then
        COMPREPLY=($(compgen -W "check domain db report squid-helper --help --version" -- "$cur"))
      fi
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  elif [ "$command" = db ] || [ "$command" = report ]; then
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -F _urlskip urlskip
