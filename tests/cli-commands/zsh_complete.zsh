# Drives a real interactive zsh on a pseudo-terminal and reports what its completion system
# offers. Usage: zsh -f zsh_complete.zsh <workdir> <setup command> <line>...
# The setup command starts the completion system and loads the completion (for example
# "autoload -Uz compinit && compinit -u && source <(ravlo-cli completion zsh)"); state files go
# to <workdir>/.state, which the listings of file names do not show. Prints "registered: <function>" for ravlo-cli, then for each line, typed and
# followed by TAB, either "list: <candidates, sorted>" when zsh lists choices or
# "buffer: <the edited line>" when it completed in place.
zmodload zsh/zpty || exit 2
work=$1 setup=$2
shift 2
mkdir -p $work/.state || exit 2

zpty z "cd ${(q)work} && HOME=${(q)work} TERM=dumb COLUMNS=200 LINES=50 zsh -f -i" || exit 2
trap 'zpty -d z 2>/dev/null' EXIT

out=''
# Reads the terminal until its output (not the echo of the typed command) holds the marker line.
await() {
  local marker=$1 chunk deadline=$(( SECONDS + 30 ))
  out=''
  while (( SECONDS < deadline )); do
    if zpty -r -t z chunk; then
      out+=$chunk
      [[ $out == *$'\n'$marker$'\r'* || $out == *$'\r'$marker$'\r'* ]] && return 0
    else
      sleep 0.05
    fi
  done
  print -r -- "timed out waiting for $marker" >&2
  exit 3
}

zpty -w z "unsetopt prompt_sp prompt_cr beep; unset zle_bracketed_paste; PS1='> '; LISTMAX=0"
zpty -w z "zstyle ':completion:*' list-prompt ''; _dump() { print -r -- \"\$BUFFER\" > ${(q)work}/.state/buffer }; zle -N _dump; bindkey '^Xd' _dump"
zpty -w z "$setup"
zpty -w z "print -r -- \"registered: \${_comps[ravlo-cli]}\"; print -r -- @@'READY'"
await @@READY
print -r -- ${${(M)${(f)out//$'\r'/}:#registered: *}[-1]}

for line in "$@"; do
  zpty -w z "rm -f ${(q)work}/.state/buffer; print -r -- @@'BEGIN'"
  await @@BEGIN
  zpty -w -n z "$line"$'\t'
  sleep 0.4
  zpty -w -n z $'\C-xd\C-u'
  zpty -w z "print -r -- @@'END'"
  await @@END
  # Drop escape sequences; the listing is every line that is neither a prompt nor a marker.
  text=${out//$'\e'\[[0-9;?]#[a-zA-Z]/}
  text=${text//$'\r'/$'\n'}
  listing=()
  for l in ${(f)text}; do
    [[ -z ${l// /} || $l == '> '* || $l == *@@* ]] && continue
    listing+=(${=l})
  done
  if (( ${#listing} )); then
    print -r -- "list: ${(oj: :)listing}"
  else
    print -r -- "buffer: $(<$work/.state/buffer)"
  fi
done
