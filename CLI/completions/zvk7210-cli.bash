# bash completion for zvk7210-cli
_zvk7210_cli()
{
    local cur prev command i
    COMPREPLY=()
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    command=
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            -o|--output|--name|--slot|--from|--device|--state|--transfer-size) ((i++)) ;;
            -*) ;;
            *) command=${COMP_WORDS[i]}; break ;;
        esac
    done
    case $prev in
        -o|--output|--state) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --device) COMPREPLY=($(compgen -W "simulated usb" -- "$cur")); return ;;
        --slot|--from) COMPREPLY=($(compgen -W "$(seq 1 20)" -- "$cur")); return ;;
        --name|--transfer-size) return ;;
    esac
    local common="--device --state --quiet --verbose --help"
    case $command in
        '') COMPREPLY=($(compgen -W "list info import export erase backup restore verify firmware doctor $common" -- "$cur")) ;;
        list|info) COMPREPLY=($(compgen -W "--json $common" -- "$cur")) ;;
        import) COMPREPLY=($(compgen -W "--output --name --transfer-size $common" -- "$cur")) ;;
        export)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--slot --from --yes --verify --transfer-size $common" -- "$cur"))
            else
                COMPREPLY=($(compgen -f -X '!*.@(wav|WAV|aif|AIF|aiff|AIFF|mp3|MP3|m4a|M4A|aac|AAC|ac3|AC3|flac|FLAC)' -- "$cur"))
                COMPREPLY+=($(compgen -d -- "$cur"))
            fi ;;
        erase) COMPREPLY=($(compgen -W "--yes $common" -- "$cur")) ;;
        backup|restore|verify)
            if [[ $cur == -* ]]; then
                local flags="--transfer-size"
                [[ $command == restore ]] && flags="--exact --yes $flags"
                COMPREPLY=($(compgen -W "$flags $common" -- "$cur"))
            else
                COMPREPLY=($(compgen -d -- "$cur"))
            fi ;;
        firmware)
            if [[ $prev == firmware ]]; then
                COMPREPLY=($(compgen -W "check install" -- "$cur"))
            elif [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--yes $common" -- "$cur"))
            else
                COMPREPLY=($(compgen -f -- "$cur"))
            fi ;;
        doctor) COMPREPLY=($(compgen -W "$common" -- "$cur")) ;;
    esac
}
complete -F _zvk7210_cli zvk7210-cli
