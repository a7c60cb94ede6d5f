#!/bin/sh
# SPDX-License-Identifier: MIT
# The movies named in a list in HDFS, one per line, converted by Hadoop streaming with
# reelscan-batch as the mapper and no reducers. NLineInputFormat gives each map task NAMES
# names, however few blocks the list fills; it would put each name's offset before it, which
# ignoreKey leaves out, and the empty separator keeps a tab off the end of every line. The part
# files, joined in name order, hold the lines in the list's order.
#   NAMES=10000 sh hadoop_streaming.sh /lists/movies.txt /results/movies-jsonl
#   hdfs dfs -cat '/results/movies-jsonl/part-*' > movies.jsonl
hadoop jar "$HADOOP_HOME"/share/hadoop/tools/lib/hadoop-streaming-*.jar \
  -D mapreduce.job.reduces=0 \
  -D mapreduce.input.lineinputformat.linespermap="${NAMES:-10000}" \
  -D stream.map.input.ignoreKey=true \
  -D mapreduce.output.textoutputformat.separator= \
  -inputformat org.apache.hadoop.mapred.lib.NLineInputFormat \
  -input "$1" -output "$2" \
  -mapper "sh -c 'reelscan-batch --from - --format jsonl --quiet --jobs 1; [ \$? -le 1 ]'"
