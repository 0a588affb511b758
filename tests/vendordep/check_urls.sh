#!/usr/bin/env bash
# Checks that the vendor dependency names the URLs it was configured with
# (ZYNLIBWPI_MAVEN_URL and ZYNLIBWPI_JSON_URL).
#
#   check_urls.sh JSON MAVEN_URL JSON_URL
set -euo pipefail
json=$1
maven_url=$2
json_url=$3
got_maven=$(jq -r '.mavenUrls[0]' "$json")
got_json=$(jq -r '.jsonUrl' "$json")
[ "$got_maven" = "$maven_url" ] || { echo "FAIL: mavenUrls[0] is '$got_maven', configured '$maven_url'"; exit 1; }
[ "$got_json" = "$json_url" ] || { echo "FAIL: jsonUrl is '$got_json', configured '$json_url'"; exit 1; }
echo "mavenUrls[0] $got_maven, jsonUrl $got_json"
