#!/usr/bin/env bash
# Renders a manual page as plain ASCII text with CRLF line ends, on standard output: what the
# Windows archives carry beside the page. No bold or underlining by overstriking, no
# terminal sequences, no hyphenation; the same page and groff give the same bytes.
#
# Usage: manual-text.sh PAGE
set -euo pipefail
LC_ALL=C groff -man -Tascii -P-cbou -rLL=78n -rHY=0 "$1" | sed 's/$/\r/'
