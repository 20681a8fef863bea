# ensure_packages CHECK:PACKAGE...: installs PACKAGE with apt-get when CHECK
# (a command name, or an absolute path to a file) is missing. Nothing is
# installed when everything is there.
ensure_packages() {
  local missing=() pair check pkg
  for pair in "$@"; do
    check=${pair%%:*}
    pkg=${pair#*:}
    if [[ $check == /* ]]; then
      [ -e "$check" ] && continue
    else
      command -v "$check" >/dev/null 2>&1 && continue
    fi
    missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
