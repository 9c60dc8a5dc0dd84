# fish completion for zvk7210-cli
set -l commands list info import export erase backup restore verify firmware doctor
complete -c zvk7210-cli -f
complete -c zvk7210-cli -n "not __fish_seen_subcommand_from $commands" -a list -d 'The twenty slots and the space left'
complete -c zvk7210-cli -n "not __fish_seen_subcommand_from $commands" -a info -d 'Device found, firmware, stage, busy'
complete -c zvk7210-cli -n "not __fish_seen_subcommand_from $commands" -a import -d 'Write loops as WAV files'
complete -c zvk7210-cli -n "not __fish_seen_subcommand_from $commands" -a export -d 'Write audio files into slots'
complete -c zvk7210-cli -n "not __fish_seen_subcommand_from $commands" -a erase -d 'Empty slots'
complete -c zvk7210-cli -n "not __fish_seen_subcommand_from $commands" -a backup -d 'Every loop into a new backup folder'
complete -c zvk7210-cli -n "not __fish_seen_subcommand_from $commands" -a restore -d 'Write a backup back and read it back'
complete -c zvk7210-cli -n "not __fish_seen_subcommand_from $commands" -a verify -d 'Compare a backup with the device'
complete -c zvk7210-cli -n "not __fish_seen_subcommand_from $commands" -a firmware -d 'Check for or install firmware'
complete -c zvk7210-cli -n "not __fish_seen_subcommand_from $commands" -a doctor -d "Check this computer's access"

complete -c zvk7210-cli -l device -x -a 'simulated usb' -d 'The device to work on'
complete -c zvk7210-cli -l state -x -a '(__fish_complete_directories)' -d 'Keep the simulated device here'
complete -c zvk7210-cli -s q -l quiet -d 'Print nothing but errors'
complete -c zvk7210-cli -s v -l verbose -d 'Say what happens, loop by loop'
complete -c zvk7210-cli -s h -l help -d 'A summary of the commands'

complete -c zvk7210-cli -n '__fish_seen_subcommand_from list info' -l json -d 'Print JSON'
complete -c zvk7210-cli -n '__fish_seen_subcommand_from import' -s o -l output -x -a '(__fish_complete_directories)' -d 'Folder to write into'
complete -c zvk7210-cli -n '__fish_seen_subcommand_from import' -l name -x -d 'File name of the loops'
complete -c zvk7210-cli -n '__fish_seen_subcommand_from import export backup restore verify' -l transfer-size -x -d 'Bytes of each USB transfer'
complete -c zvk7210-cli -n '__fish_seen_subcommand_from import erase' -x -a '(seq 1 20)'
complete -c zvk7210-cli -n '__fish_seen_subcommand_from export' -l slot -x -a '(seq 1 20)' -d 'Slot to write into'
complete -c zvk7210-cli -n '__fish_seen_subcommand_from export' -l from -x -a '(seq 1 20)' -d 'First slot to write into'
complete -c zvk7210-cli -n '__fish_seen_subcommand_from export' -F -a '(__fish_complete_suffix .wav .aif .aiff .mp3 .m4a .aac .ac3 .flac)'
complete -c zvk7210-cli -n '__fish_seen_subcommand_from export erase restore firmware' -s y -l yes -d 'Go ahead without asking'
complete -c zvk7210-cli -n '__fish_seen_subcommand_from firmware; and not __fish_seen_subcommand_from check install' -x -a 'check install'
complete -c zvk7210-cli -n '__fish_seen_subcommand_from install' -F
complete -c zvk7210-cli -n '__fish_seen_subcommand_from export' -l verify -d 'Read every written loop back'
complete -c zvk7210-cli -n '__fish_seen_subcommand_from restore' -l exact -d 'Also erase the slots the backup has empty'
complete -c zvk7210-cli -n '__fish_seen_subcommand_from backup restore verify' -x -a '(__fish_complete_directories)'
