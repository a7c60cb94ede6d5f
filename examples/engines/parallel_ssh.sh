#!/bin/sh
# SPDX-License-Identifier: MIT
# The movies named on standard input, one per line, converted on the hosts listed in hosts.txt
# by GNU parallel over ssh; their JSON lines come out on standard output, in the list's order.
# Each host runs one reelscan-batch at a time (-j 1), which uses all of that host's cores; each
# run gets NAMES names (-N), so even a short list is spread over the hosts.
#   find /shared/movies -name '*.qmv' | NAMES=1000 sh parallel_ssh.sh > movies.jsonl
parallel --pipe -N "${NAMES:-1000}" -k -j 1 --sshloginfile "${HOSTS:-hosts.txt}" \
  "sh -c 'reelscan-batch --from - --format jsonl --quiet; [ \$? -le 1 ]'"
