# shellcheck shell=bash
# Sourced by the scripts that work per target: reads cmake/targets.txt (its header says what each
# record holds; cmake/Targets.cmake reads it for CMake and judges each record) into
#   targets                 the names, in the file's order
#   target_<field>[NAME]    for field in platform preset toolchain emulator binfmt artefacts
#                           registers ctest build_packages test_packages: "" for `-`, the
#                           artefacts and packages separated by spaces
#   binfmt_magic[HANDLER], binfmt_mask[HANDLER]
# Sourcing fails, naming the line, on a record of the wrong length or kind.

# shellcheck disable=SC2034 # the arrays are for the scripts that source this file
targets=()
# shellcheck disable=SC2034 # the arrays are for the scripts that source this file
declare -gA target_platform=() target_preset=() target_toolchain=() target_emulator=() \
  target_binfmt=() target_artefacts=() target_registers=() target_ctest=() \
  target_build_packages=() target_test_packages=() binfmt_magic=() binfmt_mask=()

# target_ships NAME ARTEFACT: whether the release makes ARTEFACT (deb, tar.gz, zip) of NAME.
target_ships() { [[ " ${target_artefacts[$1]} " == *" $2 "* ]]; }

# target_cross NAME: whether NAME is built with a toolchain file rather than the machine's compiler.
target_cross() { [[ -n ${target_toolchain[$1]} ]]; }

# target_debian_architecture NAME: Debian's name for the processor of NAME (linux/386 is i386).
target_debian_architecture() {
  local architecture=${target_platform[$1]#*/}
  [[ $architecture != 386 ]] || architecture=i386
  echo "$architecture"
}

targets_read() { # targets_read FILE
  local file=$1 number=0 line words name i
  while IFS= read -r line || [[ -n $line ]]; do
    number=$((number + 1))
    read -r -a words <<<"$line"
    if ((${#words[@]} == 0)) || [[ ${words[0]} == '#'* ]]; then
      continue
    fi
    for i in "${!words[@]}"; do
      [[ ${words[i]} != - ]] || words[i]=""
    done
    name=${words[1]:-}
    case ${words[0]}:${#words[@]} in
    target:10)
      targets+=("$name")
      target_platform[$name]=${words[2]}
      target_preset[$name]=${words[3]}
      target_toolchain[$name]=${words[4]}
      target_emulator[$name]=${words[5]}
      target_binfmt[$name]=${words[6]}
      target_artefacts[$name]=${words[7]//,/ }
      target_registers[$name]=${words[8]}
      target_ctest[$name]=${words[9]}
      ;;
    build-packages:*) target_build_packages[$name]=${words[*]:2} ;;
    test-packages:*) target_test_packages[$name]=${words[*]:2} ;;
    binfmt:4)
      binfmt_magic[$name]=${words[2]}
      binfmt_mask[$name]=${words[3]}
      ;;
    *)
      echo "$file:$number: not a record: $line" >&2
      return 1
      ;;
    esac
  done <"$file"
}

targets_read "$(dirname "${BASH_SOURCE[0]}")/../cmake/targets.txt"
