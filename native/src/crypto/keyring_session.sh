#!/bin/sh
# Runs the keyring tests in a private D-Bus session with a throwaway, unlocked keyring; then over
# the same keyring file loaded locked, once with a prompt that cannot show and once with a prompt
# that is answered; then on a private session bus where nothing serves the keyring.
set -e
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  echo "dbus-run-session or gnome-keyring-daemon missing: skipped"; exit 0
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# Waits until the daemon just started owns the keyring's name on the bus: a test that asked before
# would have the bus start another daemon, one without the password, whose keyring is locked.
export TARVELLE_WAIT_FOR_KEYRING='i=0
while ! dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
  i=$((i+1)); [ $i -le 100 ] || break; sleep 0.1
done
[ $i -le 100 ] || { echo "the keyring daemon did not come up" >&2; false; }'
HOME=$home XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR= TARVELLE_PRIVATE_KEYRING=1 \
TARVELLE_LOCKED_START_DIR=$home/store \
  dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && eval "$TARVELLE_WAIT_FOR_KEYRING" && exec "$0" --gtest_filter="KeyringBackend.*"' "$1"
# The same keyring file, loaded by a daemon that was given no password (an automatic log-in).
HOME=$home XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR= TARVELLE_KEYRING_LOADED_LOCKED=1 \
TARVELLE_LOCKED_START_DIR=$home/store \
  dbus-run-session -- sh -c 'gnome-keyring-daemon --daemonize --components=secrets >/dev/null &&
    eval "$TARVELLE_WAIT_FOR_KEYRING" && exec "$0" --gtest_filter="KeyringLoadedLocked.*"' "$1"
# Once more, with a prompter on the bus that answers the unlock prompt with the password.
HOME=$home XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR= TARVELLE_KEYRING_PROMPT_ANSWERED=1 \
TARVELLE_LOCKED_START_DIR=$home/store TARVELLE_PROMPTER_NAME_FILE=$home/prompter \
  dbus-run-session -- sh -c '
    "$0" --gtest_filter="KeyringPrompter.*" >"$HOME/prompter.log" 2>&1 & prompter=$!
    i=0; while [ ! -s "$HOME/prompter" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done
    GNOME_KEYRING_TEST_PROMPTER=$(cat "$HOME/prompter") \
      gnome-keyring-daemon --daemonize --components=secrets >/dev/null
    eval "$TARVELLE_WAIT_FOR_KEYRING" || { kill "$prompter"; exit 1; }
    status=0; "$0" --gtest_filter="KeyringUnlockedByPrompt.*" || status=$?
    kill "$prompter"; exit $status' "$1"
HOME=$home XDG_RUNTIME_DIR= TARVELLE_BUS_WITHOUT_SERVICES=1 \
  dbus-run-session --config-file="$(dirname "$0")/bus_without_services.conf" -- "$1" --gtest_filter="NoSecretService.*"
