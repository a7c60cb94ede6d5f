# SPDX-License-Identifier: MIT
"""The movies named in a list, one per line, converted under Spark: each partition of the list
is piped through reelscan-batch, and its JSON lines come back in the list's order.

    spark-submit spark_convert.py hdfs:///lists/movies.txt hdfs:///results/movies-jsonl
"""

import sys

# One string, which RDD.pipe splits as a shell would (shlex.split). Statuses 0 and 1 pass (a
# failed movie is a line with "ok": false); any other fails the task, as checkCode=True asks.
COMMAND = "sh -c 'reelscan-batch --from - --format jsonl --quiet --jobs 1; [ $? -le 1 ]'"


def convert_list(sc, names_url, partitions=None, env=None):
    """The JSON lines of the movies named at `names_url`, as an RDD in the list's order, from
    `partitions` pieces of the list (four per core of the cluster unless given). The command
    runs with `env` alone as its environment (none by default), so reelscan-batch must be in
    /usr/bin or /usr/local/bin unless `env` gives a PATH."""
    names = sc.textFile(names_url, minPartitions=partitions or 4 * sc.defaultParallelism)
    return names.pipe(COMMAND, env=env, checkCode=True)


if __name__ == "__main__":
    from pyspark import SparkContext

    context = SparkContext(appName="reelscan")
    convert_list(context, sys.argv[1]).saveAsTextFile(sys.argv[2])
