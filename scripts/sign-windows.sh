#!/usr/bin/env bash
# Signs a Windows program with a code-signing certificate, so that
# SmartScreen and security software can tell who made it, with Debian's
# osslsigncode. The certificate and its password come from files named in
# the environment, never on a command line that others could read:
#   OSVENKA_SIGN_PKCS12         the certificate with its key (.pfx / .p12)
#   OSVENKA_SIGN_PASSWORD_FILE  a file holding the certificate's password
#   OSVENKA_SIGN_TIMESTAMP_URL  optional: a time-stamping service, so the
#                               signature outlives the certificate
#   sign-windows.sh PROGRAM.exe   (signed in place)
set -euo pipefail
exe="$1"
: "${OSVENKA_SIGN_PKCS12:?names the certificate to sign with}"
: "${OSVENKA_SIGN_PASSWORD_FILE:?names the file that holds the certificate password}"
command -v osslsigncode >/dev/null || {
  echo "osslsigncode is not installed (apt-get install osslsigncode)" >&2
  exit 1
}
args=(sign -pkcs12 "$OSVENKA_SIGN_PKCS12" -readpass "$OSVENKA_SIGN_PASSWORD_FILE" -h sha256 -n Osvenka)
[ -z "${OSVENKA_SIGN_TIMESTAMP_URL:-}" ] || args+=(-ts "$OSVENKA_SIGN_TIMESTAMP_URL")
rm -f "$exe.signed"
osslsigncode "${args[@]}" -in "$exe" -out "$exe.signed" >/dev/null
mv "$exe.signed" "$exe"
echo "Signed $exe"
