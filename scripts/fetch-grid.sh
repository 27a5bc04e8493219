#!/usr/bin/env bash
# Fetches the data-grid library the test site draws one of its list shapes
# with (ag-grid-community, MIT, one browser bundle), and prints its path on
# its last line. From the npm registry, checked against the registry's
# integrity value written here. Fails (status 3) when the registry cannot
# be reached.
set -euo pipefail
exec bash "$(dirname "${BASH_SOURCE[0]}")/fetch-npm-file.sh" ag-grid-community 36.3.0 \
  "0JRaIwE82TuOcx+upA3OnTyhDAIUDqrMxLoBib6yVON0SyfICdpOnwD4QdiT0A1lgrC8SkzLBFRst73bTREF6Q==" \
  "dist/ag-grid-community.min.js"
