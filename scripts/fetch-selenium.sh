#!/usr/bin/env bash
# Fetches the Selenium server (a browser grid in one jar) for the tests that
# use a grid as the WebDriver endpoint, and prints the jar's path on its
# last line. It comes from the npm registry's @nightwatch/selenium-server
# package, checked against the registry's integrity value written here.
# Java comes from Debian (default-jre-headless). Fails (status 3) when the
# registry cannot be reached.
set -euo pipefail
version=4.20.0
exec bash "$(dirname "${BASH_SOURCE[0]}")/fetch-npm-file.sh" @nightwatch/selenium-server "$version" \
  "QCztEGeC2sd1g3KU7guLW2a1Z4wC1BlCJl9P9Av3QtfzI4+EA7LKhDFha+CRxswmHHW0QQtYI9z0EZ8YSDNMZA==" \
  "lib/selenium-server-$version.jar"
