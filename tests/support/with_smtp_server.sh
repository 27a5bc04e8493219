#!/bin/sh
# with_smtp_server.sh PROGRAM [ARG...]: runs a program beside a real SMTP
# server of the test's own (smtp_server.py, beside this script) on this
# computer, STARTTLS before the login, with a certificate made for
# "localhost" that nothing trusts. The program is told the server in
# OSVENKA_SMTP_PORT, OSVENKA_SMTP_USER and OSVENKA_SMTP_PASSWORD, the
# certificate's file in OSVENKA_SMTP_CA and the server's folder (a file
# per mail it took, and `logins`) in OSVENKA_SMTP_FOLDER, as paths of
# Wine's drive Z: for a Windows program. Ends with the program's status.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
dir="$(mktemp -d)"
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/key.pem" -out "$dir/cert.pem" -days 2 \
  -subj /CN=localhost -addext subjectAltName=DNS:localhost 2>/dev/null
mkdir "$dir/mail"
password="$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
/usr/bin/python3 "$here/smtp_server.py" "$dir/mail" "$dir/cert.pem" "$dir/key.pem" seller "$password" &
server=$!
# Until it listens; a server that ends, or never listens, fails the test.
tries=0
while [ ! -f "$dir/mail/port" ]; do
  if ! kill -0 "$server" 2>/dev/null || [ "$tries" -ge 600 ]; then
    echo "the test SMTP server did not start (is python3-aiosmtpd installed?)" >&2
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.1
done
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
OSVENKA_SMTP_PORT="$(cat "$dir/mail/port")"
OSVENKA_SMTP_USER=seller
OSVENKA_SMTP_PASSWORD="$password"
OSVENKA_SMTP_CA="$(windows_path "$dir/cert.pem")"
OSVENKA_SMTP_FOLDER="$(windows_path "$dir/mail")"
export OSVENKA_SMTP_PORT OSVENKA_SMTP_USER OSVENKA_SMTP_PASSWORD OSVENKA_SMTP_CA OSVENKA_SMTP_FOLDER
status=0
"$@" || status=$?
exit "$status"
